// An application of the kvoptical library, started by the tests as a process
// of its own: it loads the library of this build, makes one device call,
// prints its result and exits with 0 when the call returned 0.
//
//   kvoptical_service_client image INDEX TIMEOUT_MS [OUT_FILE]
//   kvoptical_service_client version|serial|logo INDEX
//   kvoptical_service_client count
//   kvoptical_service_client cancel INDEX...   (kvCancelGetImage on each, in turn)
#include "kvoptical.h"
#include "support/shared_library.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Prints each byte as two lowercase hex digits with no separators, then a newline; the bytes
// {0x01, 0xab, 0x00} print as "01ab00".
void printBytes(const unsigned char* bytes, int length) {
    for (int i = 0; i < length; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
}

}  // namespace

// Exits with 2 for bad usage or an unknown command and 3 when an export cannot be found; otherwise
// exits with 0 when the device call returned 0 and 1 when it did not.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s image|version|serial|logo|count|cancel [INDEX...] [TIMEOUT_MS] [OUT_FILE]\n", argv[0]);
        return 2;
    }
    kvtest::SharedLibrary library;
    auto kvGetImage = library.function<int(KV_STDCALL*)(int, unsigned char*, int, int)>("kvGetImage");
    auto kvGetDeviceNum = library.function<int(KV_STDCALL*)(int*)>("kvGetDeviceNum");
    using InfoFn = int(KV_STDCALL*)(int, unsigned char*);
    auto kvGetDeviceVersion = library.function<InfoFn>("kvGetDeviceVersion");
    auto kvGetDeviceSerial = library.function<InfoFn>("kvGetDeviceSerial");
    auto kvGetDeviceLogo = library.function<InfoFn>("kvGetDeviceLogo");
    auto kvCancelGetImage = library.function<void(KV_STDCALL*)(int)>("kvCancelGetImage");
    // All six exports must resolve before any command runs, so a library missing even one of them
    // fails with 3 for every command.
    if (!kvGetImage || !kvGetDeviceNum || !kvGetDeviceVersion || !kvGetDeviceSerial || !kvGetDeviceLogo ||
        !kvCancelGetImage) {
        std::fprintf(stderr, "cannot load %s\n", KV_SHARED_LIBRARY_PATH);
        return 3;
    }
    const char* command = argv[1];
    // With no INDEX argument the index is 0, and atoi also gives 0 for text that is not a number;
    // the count command ignores it.
    const int index = argc > 2 ? std::atoi(argv[2]) : 0;
    int result;
    if (std::strcmp(command, "image") == 0) {
        std::vector<unsigned char> image(KV_IMAGE_BYTES);
        // "capturing" is flushed before the call blocks, so a process reading this output knows
        // the capture has begun.
        std::printf("capturing\n");
        std::fflush(stdout);
        // TIMEOUT_MS defaults to 0 when absent, and the last argument is always 0.
        result = kvGetImage(index, image.data(), argc > 3 ? std::atoi(argv[3]) : 0, 0);
        if (result == 0 && argc > 4) {
            std::FILE* out = std::fopen(argv[4], "wb");
            // The file is written only after a successful capture; if it cannot be opened or fully
            // written, the result becomes 100, so the exit code is 1.
            if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size()) result = 100;
            if (out) std::fclose(out);
        }
        std::printf("result %d\n", result);
    } else if (std::strcmp(command, "cancel") == 0) {
        // Each cancel is timed on its own, and its line is flushed at once so a reader sees it
        // before the next cancel starts; with no indexes nothing is called.
        for (int argument = 2; argument < argc; ++argument) {
            const auto start = std::chrono::steady_clock::now();
            kvCancelGetImage(std::atoi(argv[argument]));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("cancelled %s in %lld ms\n", argv[argument], static_cast<long long>(took.count()));
            std::fflush(stdout);
        }
        // kvCancelGetImage returns nothing, so this command always counts as succeeded.
        result = 0;
    } else if (std::strcmp(command, "count") == 0) {
        // The count starts at -1, so the printed value shows whether the call wrote it.
        int count = -1;
        result = kvGetDeviceNum(&count);
        std::printf("result %d count %d\n", result, count);
    } else {
        // The zeroed 32-byte buffer holds the longest reply (24 bytes); bytes the call did not
        // write print as 00.
        unsigned char bytes[32] = {};
        int length;
        if (std::strcmp(command, "version") == 0) {
            result = kvGetDeviceVersion(index, bytes);
            length = 20;
        } else if (std::strcmp(command, "serial") == 0) {
            result = kvGetDeviceSerial(index, bytes);
            length = 8;
        } else if (std::strcmp(command, "logo") == 0) {
            result = kvGetDeviceLogo(index, bytes);
            length = 24;
        } else {
            std::fprintf(stderr, "unknown command %s\n", command);
            return 2;
        }
        // The result and the bytes are printed even when the call failed.
        std::printf("result %d ", result);
        printBytes(bytes, length);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}
