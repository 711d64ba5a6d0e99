// The other process of the cross-process capture tests: it loads the test
// variant of the library, whose capture flags every process shares, and runs
// one capture on simulated sensors that show no finger, on the real clock.
//   kvoptical_sim_peer LIBRARY FLAGS RESULT_FILE INDEX TIME_LIMIT_MS
// FLAGS names the shared-memory object of the flags (POSIX; "-" elsewhere).
// The capture's result goes to RESULT_FILE as text.
#include "kvoptical_sim.h"
#include "support/shared_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LIBRARY FLAGS RESULT_FILE INDEX TIME_LIMIT_MS\n", argv[0]);
        return 2;
    }
    kvtest::SharedLibrary library(argv[1]);
    if (!library.loaded()) return 3;
    auto reset = library.function<void(KV_STDCALL*)(void)>("kvSimReset");
    auto addSensor = library.function<int(KV_STDCALL*)(const char*)>("kvSimAddSensor");
    auto useSimulatedClock = library.function<void(KV_STDCALL*)(int)>("kvSimUseSimulatedClock");
    auto getImage = library.function<int(KV_STDCALL*)(int, unsigned char*, int, int)>("kvGetImage");
    if (!reset || !addSensor || !useSimulatedClock || !getImage) return 4;
#ifndef _WIN32
    auto useCaptureFlags = library.function<int(KV_STDCALL*)(const char*)>("kvSimUseCaptureFlags");
    if (!useCaptureFlags || useCaptureFlags(argv[2]) != 0) return 5;
#endif

    reset();
    useSimulatedClock(0);
    const int index = std::atoi(argv[4]);
    for (int position = 0; position <= index; ++position)
        if (addSensor(nullptr) != position) return 6;
    std::vector<unsigned char> image(KV_IMAGE_BYTES);
    const int result = getImage(index, image.data(), std::atoi(argv[5]), 0);

    std::FILE* out = std::fopen(argv[3], "w");
    if (!out) return 7;
    std::fprintf(out, "%d\n", result);
    std::fclose(out);
    return 0;
}
