// A fingerprint-like image drawn with integer arithmetic only, so that every
// build draws exactly the same pixels: confocal elliptical ridges about 9
// pixels apart on a white background, with dislocations where extra ridges
// start, so that the extraction finds endings and bifurcations.
#pragma once

#include <cstdint>
#include <vector>

namespace kvtest {

std::vector<uint8_t> syntheticFingerprint();

}  // namespace kvtest
