/*
 * Picks the enrolment template from n samples laid end to end. The first sample with the highest
 * quality byte is copied to output. It is refused when its minutia count or quality is too low, or
 * when any other sample scores under kMinEnrolmentScore against it. selectEnrolmentTemplate fixes
 * the scorer to matchTemplates.
 */
#include "algorithm/features/enrolment.h"

#include "algorithm/features/enrolment_internal.h"
#include "algorithm/features/feature_template.h"
#include "algorithm/features/matcher.h"

#include <cstring>

namespace kv {

namespace {

// Byte 2 holds the quality and byte 3 the minutia count, as packFeatureTemplate writes them.
constexpr int32_t kQualityByte = 2;
constexpr int32_t kCountByte = 3;

}  // namespace

int32_t selectEnrolmentTemplateWith(const uint8_t* templates, int32_t n, uint8_t* output, uint8_t* scratch,
                                    TemplateScoreFunction score) {
    if (n > kMaxEnrolmentSamples || n < kMinEnrolmentSamples) return 0;

    // The first template of the highest quality.
    int32_t chosen = 0;
    for (int32_t k = 1; k < n; ++k) {
        if (templates[k * kTemplateBytes + kQualityByte] > templates[chosen * kTemplateBytes + kQualityByte])
            chosen = k;
    }
    const uint8_t* best = templates + chosen * kTemplateBytes;
    // Written before the checks, so a refused selection still leaves the chosen sample in output;
    // an out-of-range n returns before this.
    std::memmove(output, best, kTemplateBytes);

    if (best[kCountByte] < kMinEnrolmentMinutiae || best[kQualityByte] < kMinEnrolmentQuality) return 0;

    // Every other sample must match the chosen one, which is the first
    // template of each comparison.
    for (int32_t k = 0; k < n; ++k) {
        if (k == chosen) continue;
        if (score(best, templates + k * kTemplateBytes, scratch) < kMinEnrolmentScore) return 0;
    }
    return 1;
}

int32_t selectEnrolmentTemplate(const uint8_t* templates, int32_t n, uint8_t* output, uint8_t* scratch) {
    return selectEnrolmentTemplateWith(templates, n, output, scratch, matchTemplates);
}

}  // namespace kv
