// What the fuzz targets share: a check that stops the run with a message (the
// fuzzer keeps the input that caused it), and a scratch file for the exports
// that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                                    \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace kvfuzz {

// A file of this process in /dev/shm (or $TMPDIR), removed at exit. The
// fuzzers run one input at a time, so one file per name is enough.
std::string scratchFile(const char* name);

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);

// Input bytes laid into a buffer of exactly `size` bytes: the input repeated
// until the buffer is full, or zeros when the input is empty. A short input
// then still yields a whole image or record.
std::vector<uint8_t> tiled(const uint8_t* data, size_t size, size_t bufferSize);

}  // namespace kvfuzz
