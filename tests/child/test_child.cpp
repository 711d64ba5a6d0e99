// The second process of the tests: a small program that the test program
// starts to act as another application using the library at the same time.
//   kvoptical_test_child extract-synthetic OUT   writes the feature template the
//                                                loaded library extracts from the
//                                                synthetic finger to OUT
// Exit status 0 when the command did its work, 1 when it failed, 2 for a
// command it does not know.
#include "kvoptical.h"
#include "support/shared_library.h"
#include "support/synthetic_finger.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using GetTz256Fn = int(KV_STDCALL*)(const unsigned char*, unsigned char*);

int extractSynthetic(const char* outPath) {
    kvtest::SharedLibrary library;
    auto getTz256 = library.function<GetTz256Fn>("kvGetTz256");
    if (!getTz256) return 1;
    const std::vector<uint8_t> image = kvtest::syntheticFingerprint();
    unsigned char featureTemplate[KV_TEMPLATE_BYTES];
    if (getTz256(image.data(), featureTemplate) != 0) return 1;
    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) return 1;
    const bool written = std::fwrite(featureTemplate, 1, sizeof featureTemplate, out) == sizeof featureTemplate;
    return std::fclose(out) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "extract-synthetic") == 0) return extractSynthetic(argv[2]);
    std::fprintf(stderr, "kvoptical_test_child: unknown command\n");
    return 2;
}
