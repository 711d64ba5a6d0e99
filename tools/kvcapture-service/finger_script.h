// What the simulated sensors of the service show (see simulated_finger.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvservice {

struct FingerScript {
    std::vector<std::string> images;  // 256 x 304 PGM or raw 77 824-byte files: #1, #2, ...
    std::string fingers;              // e.g. "1,1,1,2,#1,none" (see kvfinger::parseFingerList)
    uint64_t seed = 1;                // of the synthetic people
    int sensors = 1;
    unsigned arrivalMs = 500;  // no finger before it
    unsigned stayMs = 1000;    // the finger on the sensor, then lifted
};

}  // namespace kvservice
