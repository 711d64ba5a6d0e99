// Grey images as PNG files in memory, for the web capture API.
#pragma once

#include <cstdint>
#include <string>

namespace kvservice {

// The PNG file of a width x height 8-bit grey image (rows from the top);
// empty when it cannot be made.
std::string greyPng(const uint8_t* pixels, int width, int height);

}  // namespace kvservice
