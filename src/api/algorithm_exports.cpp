// The algorithm entry points: feature extraction, enrolment and one-to-one
// matching on raw 256-byte templates and on their 344-character Base64 text.
// None of them touches the sensor.
#include "algorithm/features/enrolment.h"
#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"
#include "algorithm/image/extraction_pipeline.h"
#include "api/template_text.h"
#include "kvoptical.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

using kv::decodeTemplateText;
using kv::encodeTemplateText;
using Template = std::array<uint8_t, kv::kTemplateBytes>;

// The one-to-one decision of the match exports asks for security level 3.
constexpr int32_t kMatchSecurityLevel = 3;

// Bytes 0 to 55 of the algorithm version block; the rest is zero.
constexpr char kAlgorithmVersionText[] = "kvoptical fingerprint algorithm 1.0, template 3.2";
constexpr size_t kAlgorithmVersionTextBytes = 56;
static_assert(sizeof(kAlgorithmVersionText) <= kAlgorithmVersionTextBytes);

std::unique_ptr<uint8_t[]> allocateMatchScratch() {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[kv::kMatchScratchBytes]);
}

// Chooses between two templates (a first) and checks that the other matches
// the chosen one. On refusal the output is all zero.
bool combineTemplates(const uint8_t* a, const uint8_t* b, uint8_t* output) {
    std::array<uint8_t, 2 * kv::kTemplateBytes> pair;
    std::memcpy(pair.data(), a, kv::kTemplateBytes);
    std::memcpy(pair.data() + kv::kTemplateBytes, b, kv::kTemplateBytes);
    const auto scratch = allocateMatchScratch();
    if (scratch && kv::selectEnrolmentTemplate(pair.data(), 2, output, scratch.get()) != 0) return true;
    std::memset(output, 0, kv::kTemplateBytes);
    return false;
}

// First with second, then that result with third.
int enrol(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint8_t* output) {
    if (!combineTemplates(first, second, output)) return KV_FAIL;
    Template intermediate;
    std::memcpy(intermediate.data(), output, kv::kTemplateBytes);
    if (!combineTemplates(intermediate.data(), third, output)) return KV_FAIL;
    return KV_OK;
}

int match(const uint8_t* enrolled, const uint8_t* probe) {
    Template a;
    Template b;
    std::memcpy(a.data(), enrolled, kv::kTemplateBytes);
    std::memcpy(b.data(), probe, kv::kTemplateBytes);
    return kv::verifyMatch(a.data(), b.data(), kMatchSecurityLevel) ? KV_OK : KV_FAIL;
}

}  // namespace

extern "C" {

KV_API int KV_STDCALL kvGetTz256(const unsigned char* image, unsigned char* featureTemplate) {
    return kv::extractFeatures(image, featureTemplate);
}

KV_API int KV_STDCALL kvGetTzBase64(const unsigned char* image, char* featureText) {
    Template t{};
    if (kv::extractFeatures(image, t.data()) != kv::kExtractionOk) return KV_FAIL;
    return encodeTemplateText(t.data(), featureText) ? KV_OK : KV_FAIL;
}

KV_API int KV_STDCALL kvGetMB256(const unsigned char* first, const unsigned char* second, const unsigned char* third,
                                 unsigned char* enrolmentTemplate) {
    return enrol(first, second, third, enrolmentTemplate);
}

KV_API int KV_STDCALL kvGetMBBase64(const char* firstText, const char* secondText, const char* thirdText,
                                    char* enrolmentText) {
    Template first;
    Template second;
    Template third;
    if (!decodeTemplateText(firstText, first.data()) || !decodeTemplateText(secondText, second.data()) ||
        !decodeTemplateText(thirdText, third.data()))
        return KV_FAIL;
    Template enrolled;
    if (enrol(first.data(), second.data(), third.data(), enrolled.data()) != KV_OK) return KV_FAIL;
    return encodeTemplateText(enrolled.data(), enrolmentText) ? KV_OK : KV_FAIL;
}

KV_API int KV_STDCALL kvFingerMatch256(const unsigned char* enrolledTemplate, const unsigned char* featureTemplate,
                                       int /*unused*/) {
    return match(enrolledTemplate, featureTemplate);
}

KV_API int KV_STDCALL kvFingerMatchBase64(const char* enrolledText, const char* featureText, int /*unused*/) {
    Template enrolled;
    Template probe;
    if (!decodeTemplateText(enrolledText, enrolled.data()) || !decodeTemplateText(featureText, probe.data()))
        return KV_FAIL;
    return match(enrolled.data(), probe.data());
}

KV_API int KV_STDCALL kvGetAlgVersion(char* version) {
    char block[KV_ALG_VERSION_BYTES] = {};
    std::memcpy(block, kAlgorithmVersionText, sizeof(kAlgorithmVersionText));
    std::memcpy(version, block, sizeof(block));
    return 0;
}

}  // extern "C"
