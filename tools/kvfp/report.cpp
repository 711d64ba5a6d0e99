/*
 * Builds the extraction table of the eval and stats reports. Each sample of each set is added both
 * to its set's figures and to a running "all" total. Result codes are counted, and minutia counts
 * and qualities are kept only where detection ran. After one row per set, and an "all" row when
 * there are several sets, two text histograms over all sets follow. padded, fixed and percent are
 * the shared column helpers.
 */
#include "report.h"

#include <cstdio>
#include <ostream>

namespace kvfp {

namespace {

// Accumulates one table row. results[c] counts result code c for c = 0..2. Any other code raises
// only `images`.
struct ExtractionFigures {
    std::string name;
    std::size_t images = 0;
    std::size_t results[3] = {0, 0, 0};
    std::vector<int32_t> minutiae;
    std::vector<int32_t> qualities;
    std::size_t endings = 0;
    std::size_t bifurcations = 0;

    void add(const SampleResult& sample) {
        ++images;
        if (sample.result >= 0 && sample.result <= 2) ++results[sample.result];
        // Samples without detection add nothing further, so the lists can be shorter than
        // `images`.
        if (!sample.detected) return;
        minutiae.push_back(sample.minutiae);
        qualities.push_back(sample.quality);
        endings += static_cast<std::size_t>(sample.endings);
        bifurcations += static_cast<std::size_t>(sample.bifurcations);
    }
};

// Minimum / median / mean / maximum, or "-" when no sample of the set was detected.
std::string summaryText(const std::vector<int32_t>& values) {
    if (values.empty()) return "-";
    const Summary s = summarise(values);
    return std::to_string(s.minimum) + " / " + fixed(s.median, 1) + " / " + fixed(s.mean, 1) + " / " +
           std::to_string(s.maximum);
}

void printRow(std::ostream& out, const ExtractionFigures& f) {
    auto count = [&](std::size_t n) {
        // Each count comes with its share of the set's images. max(images, 1) avoids dividing by
        // zero for an empty set, and 7 of 20 prints "7 (35%)".
        return padded(std::to_string(n) + " (" + fixed(100.0 * n / std::max<std::size_t>(f.images, 1), 0) + "%)", 11);
    };
    out << padded(f.name, 14, false) << padded(std::to_string(f.images), 7) << count(f.results[0])
        << count(f.results[1]) << count(f.results[2]) << "  " << padded(summaryText(f.minutiae), 27, false)
        << padded(summaryText(f.qualities), 27, false)
        << padded(std::to_string(f.endings) + " / " + std::to_string(f.bifurcations), 12) << "\n";
}

void printDistribution(std::ostream& out, const char* title, const std::vector<int32_t>& values, int32_t width,
                       std::size_t bins, int32_t top) {
    out << title << "\n";
    const std::vector<std::size_t> counts = histogram(values, 0, width, bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const int32_t low = static_cast<int32_t>(k) * width;
        // histogram also puts larger values into the last bin, whose label ends at `top`. With
        // width 5, 11 bins and top 50, the last bin starts at 50 and its label is just "50".
        const int32_t high = k + 1 == bins ? top : low + width - 1;
        const std::string range = low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
        // Bars scale each bin's share of all values to 50 characters: 30 of 120 gives 12 #.
        const std::size_t bar = values.empty() ? 0 : counts[k] * 50 / values.size();
        out << "  " << padded(range, 7) << padded(std::to_string(counts[k]), 6) << "  " << std::string(bar, '#')
            << "\n";
    }
}

}  // namespace

std::string padded(const std::string& text, std::size_t width, bool right) {
    // Longer text is never cut. Left-aligned text gets one trailing space so that it stays apart
    // from the next column.
    if (text.size() >= width) return text + (right ? "" : " ");
    const std::string fill(width - text.size(), ' ');
    return right ? fill + text : text + fill;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string percent(double share) { return fixed(100.0 * share, 1) + "%"; }

void printExtractionReport(std::ostream& out, const std::vector<SampleSet>& sets) {
    out << "Extraction: result 0 template written, 1 too little finger, 2 too few or too poor features.\n"
           "Minutiae and quality come from minutiae detection on the thinned image (results 0 and 2).\n";
    out << padded("set", 14, false) << padded("images", 7) << padded("result 0", 11) << padded("result 1", 11)
        << padded("result 2", 11) << "  " << padded("minutiae min/med/mean/max", 27, false)
        << padded("quality min/med/mean/max", 27, false) << padded("end / bif", 12) << "\n";
    ExtractionFigures all;
    all.name = "all";
    for (const SampleSet& set : sets) {
        ExtractionFigures figures;
        figures.name = set.name;
        for (const SampleResult& sample : set.samples) {
            figures.add(sample);
            all.add(sample);
        }
        printRow(out, figures);
    }
    // With one set, the "all" row would repeat that set's row.
    if (sets.size() > 1) printRow(out, all);
    out << "\n";
    printDistribution(out, "Minutiae per image (all sets):", all.minutiae, 5, 11, 50);
    printDistribution(out, "Quality per image (all sets):", all.qualities, 10, 11, 100);
}

}  // namespace kvfp
