/*
 * Loads the benchmark data once: capturedImages scans each set folder's 256x304 subfolder for .pgm
 * files and reads them with readPgm. realTemplates extracts features from those images, and
 * reportDataAvailability says when there are none. Both lists are function-local statics, so the
 * first call does the loading and every later call returns the same vectors.
 */
#include "bench_data.h"

#include "algorithm/image/extraction_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvbench {

namespace {

namespace fs = std::filesystem;

// 256 × 304 = 77 824 bytes, the size of every image readPgm returns.
constexpr std::size_t kImageBytes = 256 * 304;

// The pixels of a 256 x 304 binary PGM, or nothing.
CapturedImage readPgm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    if (!in || magic != "P5" || width != 256 || height != 304 || maxValue != 255) return {};
    // Skips the single white-space byte that ends a PGM header; without it the pixels would start
    // one byte early.
    in.get();  // the white space after the header
    CapturedImage image(kImageBytes);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // A short file leaves the stream failed, so a truncated image comes back empty and
    // capturedImages drops it.
    return in ? image : CapturedImage{};
}

}  // namespace

const std::vector<CapturedImage>& capturedImages() {
    static const std::vector<CapturedImage> images = [] {
        std::vector<fs::path> paths;
        std::error_code ec;
        // The error_code overloads make a missing folder yield no entries rather than throw, so
        // the list simply stays empty.
        for (const auto& set : fs::directory_iterator(KV_DATA_DIR, ec)) {
            const fs::path folder = set.path() / "256x304";
            if (!fs::is_directory(folder, ec)) continue;
            for (const auto& file : fs::directory_iterator(folder, ec))
                if (file.path().extension() == ".pgm") paths.push_back(file.path());
        }
        // Directory order is unspecified; sorting keeps the image order, and so the benchmarks'
        // inputs, the same from run to run.
        std::sort(paths.begin(), paths.end());
        std::vector<CapturedImage> loaded;
        for (const fs::path& path : paths) {
            CapturedImage image = readPgm(path);
            if (!image.empty()) loaded.push_back(std::move(image));
        }
        return loaded;
    }();
    return images;
}

const std::vector<Template>& realTemplates() {
    static const std::vector<Template> templates = [] {
        std::vector<Template> extracted;
        for (const CapturedImage& image : capturedImages()) {
            Template t{};
            // Only successful extractions are kept, so a template's index need not match its
            // image's index.
            if (kv::extractFeatures(image.data(), t.data()) == kv::kPipelineOk) extracted.push_back(t);
        }
        return extracted;
    }();
    return templates;
}

bool reportDataAvailability() {
    if (!capturedImages().empty()) return true;
    std::fprintf(stderr, "fingerprint images not found at %s (../shared/data beside the project); "
                         "the benchmarks on real images are skipped\n", KV_DATA_DIR);
    return false;
}

}  // namespace kvbench
