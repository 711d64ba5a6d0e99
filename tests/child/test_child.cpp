// The second process of the tests: a small program that the test program
// starts to act as another application using the library at the same time.
//   kvoptical_test_child extract-synthetic OUT   writes the feature template the
//                                                loaded library extracts from the
//                                                synthetic finger to OUT
//   kvoptical_test_child synthetic-image OUT     writes the synthetic finger itself
//                                                to OUT as a binary PGM, for the
//                                                tests of the language bindings
//   kvoptical_test_child simulated-capture LIBRARY FLAGS OUT INDEX TIME_LIMIT_MS
//       loads the test variant LIBRARY of the library, attaches simulated
//       sensors up to INDEX that show no finger, captures on INDEX on the real
//       clock and writes the result code to OUT as text. FLAGS names the
//       shared-memory object of the capture flags (POSIX; "-" elsewhere).
//   kvoptical_test_child cancel-loop LIBRARY FLAGS INDEXES DURATION_MS SEED
//       loads LIBRARY with the capture flags FLAGS and, for DURATION_MS,
//       cancels captures on random indexes below INDEXES at random moments
// Exit status 0 when the command did its work, 1 when it failed, 2 for a
// command it does not know.
#include "kvoptical.h"
#include "kvoptical_sim.h"
#include "support/shared_library.h"
#include "support/synthetic_finger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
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

int writeSyntheticImage(const char* outPath) {
    const std::vector<uint8_t> image = kvtest::syntheticFingerprint();
    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) return 1;
    std::fprintf(out, "P5\n%d %d\n255\n", KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT);
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}

int simulatedCapture(char** arguments) {
    const char* libraryPath = arguments[0];
    [[maybe_unused]] const char* flagsName = arguments[1];
    const char* outPath = arguments[2];
    const int index = std::atoi(arguments[3]);
    const int timeLimitMs = std::atoi(arguments[4]);

    kvtest::SharedLibrary library(libraryPath);
    auto reset = library.function<void(KV_STDCALL*)(void)>("kvSimReset");
    auto addSensor = library.function<int(KV_STDCALL*)(const char*)>("kvSimAddSensor");
    auto useSimulatedClock = library.function<void(KV_STDCALL*)(int)>("kvSimUseSimulatedClock");
    auto getImage = library.function<int(KV_STDCALL*)(int, unsigned char*, int, int)>("kvGetImage");
    if (!reset || !addSensor || !useSimulatedClock || !getImage) return 1;
#ifndef _WIN32
    auto useCaptureFlags = library.function<int(KV_STDCALL*)(const char*)>("kvSimUseCaptureFlags");
    if (!useCaptureFlags || useCaptureFlags(flagsName) != 0) return 1;
#endif
    reset();
    useSimulatedClock(0);
    for (int position = 0; position <= index; ++position)
        if (addSensor(nullptr) != position) return 1;
    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    const int result = getImage(index, image.data(), timeLimitMs, 0);

    std::FILE* out = std::fopen(outPath, "w");
    if (!out) return 1;
    std::fprintf(out, "%d\n", result);
    return std::fclose(out) == 0 ? 0 : 1;
}

int cancelLoop(char** arguments) {
    const char* libraryPath = arguments[0];
    [[maybe_unused]] const char* flagsName = arguments[1];
    const int indexes = std::atoi(arguments[2]);
    const auto duration = std::chrono::milliseconds(std::atoi(arguments[3]));
    std::mt19937 random(static_cast<unsigned>(std::atoi(arguments[4])));
    if (indexes <= 0) return 1;

    kvtest::SharedLibrary library(libraryPath);
    auto cancel = library.function<void(KV_STDCALL*)(int)>("kvCancelGetImage");
    if (!cancel) return 1;
#ifndef _WIN32
    auto useCaptureFlags = library.function<int(KV_STDCALL*)(const char*)>("kvSimUseCaptureFlags");
    if (!useCaptureFlags || useCaptureFlags(flagsName) != 0) return 1;
#endif
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        cancel(static_cast<int>(random() % static_cast<unsigned>(indexes)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "extract-synthetic") == 0) return extractSynthetic(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "synthetic-image") == 0) return writeSyntheticImage(argv[2]);
    if (argc == 7 && std::strcmp(argv[1], "simulated-capture") == 0) return simulatedCapture(argv + 2);
    if (argc == 7 && std::strcmp(argv[1], "cancel-loop") == 0) return cancelLoop(argv + 2);
    std::fprintf(stderr, "kvoptical_test_child: unknown command\n");
    return 2;
}
