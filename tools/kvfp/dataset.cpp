/*
 * Lists a folder of captured images into a `SampleSet`, then extracts each image in place. Each
 * extraction runs twice: the library's export supplies the result and the template, and a watched
 * `kv::extractFeatures` run, through `DetectionObserver`, adds the finger area and minutiae
 * counts, with any disagreement thrown as `ToolError`. `listSampleSet` must come first, and
 * `extractSampleSet` advances a `ProgressBar` once per image. The bar draws only on a terminal and
 * erases its line when destroyed.
 */
#include "dataset.h"

#include "image_io.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/features/minutiae.h"
#include "algorithm/image/extraction_pipeline.h"
#include "kvoptical.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kvfp {

namespace fs = std::filesystem;

namespace {

// Notes the finger area and runs minutiae detection on copies of the final
// thinned image and block maps.
class DetectionObserver : public kv::PipelineObserver {
public:
    // Holds a reference, so the sample must outlive the observer.
    explicit DetectionObserver(SampleResult& sample) : sample_(sample) {}

    void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
        const std::string_view name = stepName;
        if (name == "segmentation") sample_.foregroundPercent = context.foregroundPercent;
        // Every other step is ignored; detection happens once, on the final thinned image.
        if (name != "spurs-removed") return;
        kv::DetectionResult detection{};
        kv::detectMinutiae(context, detection);  // reads the context only
        sample_.detected = true;
        sample_.minutiae = detection.count;
        sample_.quality = detection.quality;
        // Any type other than a ridge ending counts as a bifurcation. The counts add to those
        // already in the sample, which start at 0.
        for (int32_t k = 0; k < detection.count; ++k)
            (detection.minutiae[k].type == kv::kRidgeEnding ? sample_.endings : sample_.bifurcations)++;
    }

private:
    SampleResult& sample_;
};

}  // namespace

// Whether to draw is decided once, here.
ProgressBar::ProgressBar(std::size_t total) : total_(total), enabled_(isatty(STDERR_FILENO) != 0) {}

ProgressBar::~ProgressBar() {
    // Returns to the start of the line and erases it, but only if something was advanced.
    if (enabled_ && done_ > 0) std::fputs("\r\033[K", stderr);
}

void ProgressBar::advance(const std::string& label) {
    ++done_;
    label_ = label;
    draw();
}

void ProgressBar::draw() {
    if (!enabled_ || total_ == 0) return;
    constexpr std::size_t kWidth = 30;
    // For example, 5 of 20 done gives `5 * 30 / 20` = 7 '#' and 23 '.'. `min` keeps the bar at 30
    // if `done_` passes `total_`.
    const std::size_t filled = std::min(kWidth, done_ * kWidth / total_);
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu %s", bar.c_str(), done_, total_, label_.c_str());
    std::fflush(stderr);
}

SampleSet listSampleSet(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw ToolError(folder + ": no such folder");
    SampleSet set;
    set.folder = folder;
    fs::path path = fs::path(folder).lexically_normal();
    // A trailing separator leaves an empty filename after normalising, so the name is taken from
    // the parent.
    if (!path.has_filename()) path = path.parent_path();
    // For example, ".../setA/256x304" is named "setA".
    set.name = path.filename() == "256x304" && path.has_parent_path() ? path.parent_path().filename().string()
                                                                      : path.filename().string();
    // With an error code, listing failures set `ec` instead of throwing; `ec` is checked after the
    // loop.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string fileName = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        const auto name = parseSampleName(fileName);
        // A file needs both a .pgm or .raw extension and a parsable name. Failing either puts it
        // in `ignored`.
        if ((extension == ".pgm" || extension == ".raw") && name) {
            SampleResult sample;
            sample.path = entry.path().string();
            sample.name = *name;
            set.samples.push_back(sample);
        } else {
            set.ignored.push_back(fileName);
        }
    }
    if (ec) throw ToolError(folder + ": cannot list the folder");
    std::sort(set.samples.begin(), set.samples.end(), [](const SampleResult& a, const SampleResult& b) {
        return a.name.finger != b.name.finger ? a.name.finger < b.name.finger : a.name.impression < b.name.impression;
    });
    std::sort(set.ignored.begin(), set.ignored.end());
    // A folder holding only ignored files is an error, too.
    if (set.samples.empty()) throw ToolError(folder + ": no images named <finger>_<impression>.pgm");
    return set;
}

void extractSampleSet(SampleSet& set, ProgressBar& progress) {
    for (SampleResult& sample : set.samples) {
        const std::vector<uint8_t> image = readCapturedImage(sample.path);
        // The template from the library's extraction export; the same
        // extraction once more, watched, for the finger area and the
        // detection figures. The two must agree.
        sample.result = kvGetTz256(image.data(), sample.templateBytes.data());
        DetectionObserver observer(sample);
        TemplateBytes watched{};
        const int32_t watchedResult = kv::extractFeatures(image.data(), watched.data(), &observer);
        // A disagreement stops the whole set; samples already done keep their results.
        if (watchedResult != sample.result || watched != sample.templateBytes)
            throw ToolError(sample.path + ": the extraction gave a different answer when watched");
        progress.advance(set.name + "/" + fs::path(sample.path).filename().string());
    }
}

}  // namespace kvfp
