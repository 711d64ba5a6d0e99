// The real captured images the benchmarks run on, from the data folder
// beside the project (KV_DATA_DIR), and the templates extracted from them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvbench {

using CapturedImage = std::vector<uint8_t>;  // 256 x 304
using Template = std::array<uint8_t, 256>;

// Every <set>/256x304/*.pgm of the data folder, sorted by path; empty when
// the folder is absent.
const std::vector<CapturedImage>& capturedImages();

// The templates of the images whose extraction succeeded.
const std::vector<Template>& realTemplates();

// Prints why the benchmarks on real images do not run, when they do not.
// Returns whether the images are there.
bool reportDataAvailability();

}  // namespace kvbench
