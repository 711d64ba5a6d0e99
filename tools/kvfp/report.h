// The extraction part of the eval and stats reports: result counts, minutia
// counts and qualities per set.
#pragma once

#include "dataset.h"

#include <iosfwd>
#include <vector>

namespace kvfp {

// One row per set (and a row "all" for more than one set), then the
// distributions of minutia counts and qualities over all sets.
void printExtractionReport(std::ostream& out, const std::vector<SampleSet>& sets);

// Fixed-width columns for the terminal tables.
std::string padded(const std::string& text, std::size_t width, bool right = true);
std::string fixed(double value, int decimals);
std::string percent(double share);

}  // namespace kvfp
