// kvfp analyse IMAGE --out DIR: runs the extraction and keeps what each step
// leaves behind: the analysis image, the segmentation mask, a picture after
// every step that changes the image, the block maps, the thinned image, the
// minutiae and the template.
#include "commands.h"
#include "drawing.h"
#include "image_io.h"
#include "template_io.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/features/minutiae.h"
#include "algorithm/image/analysis_grid.h"
#include "algorithm/image/extraction_pipeline.h"
#include "algorithm/image/segmentation.h"
#include "kvoptical.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>

namespace kvfp {

namespace {

namespace fs = std::filesystem;

// The steps in the order the pipeline reports them; a file's number is the
// step's place in this list.
constexpr std::array<std::string_view, 15> kSteps = {
    "analysis-image", "segmentation", "inverted",   "normalised", "orientation",
    "smoothed-orientation", "oriented-filter", "refined-orientation", "line-filter", "ridge-period",
    "binarised", "cleaned", "masked", "thinned", "spurs-removed"};

// Steps after which the image differs from before.
constexpr std::array<std::string_view, 10> kImageSteps = {
    "analysis-image", "inverted", "normalised", "oriented-filter", "line-filter",
    "binarised", "cleaned", "masked", "thinned", "spurs-removed"};

// Steps after which a block map has new contents.
constexpr std::array<std::string_view, 6> kBlockMapSteps = {
    "segmentation", "orientation", "smoothed-orientation", "refined-orientation", "line-filter", "ridge-period"};

// Linear search over any range of step names; the names are compared by their characters, so a
// `const char*` from the pipeline matches a listed name.
bool contains(const auto& list, std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Prints `kBlockRows` rows of `kBlockColumns` values, each right-aligned in `width` characters.
// For example, 7 at width 4 gives "   7". `cell` holds at most 7 characters, which is room for any
// `uint8_t` at width 4.
std::string blockGrid(const uint8_t* map, int32_t width) {
    std::ostringstream out;
    for (int32_t y = 0; y < kv::kBlockRows; ++y) {
        for (int32_t x = 0; x < kv::kBlockColumns; ++x) {
            char cell[8];
            std::snprintf(cell, sizeof cell, "%*d", width, map[y * kv::kBlockColumns + x]);
            out << cell;
        }
        out << "\n";
    }
    return out.str();
}

// Watches one `kv::extractFeatures` run and, after each reported step, writes that step's files
// into `folder_`. It keeps the figures `runAnalyse` prints afterwards: the segmentation answer,
// the finger area, the last step and the minutiae. `calls_` is never reset, so each recorder
// serves a single extraction.
class AnalysisRecorder : public kv::PipelineObserver {
public:
    explicit AnalysisRecorder(fs::path folder) : folder_(std::move(folder)) {}

    void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
        const std::string_view name = stepName;
        const auto place = std::find(kSteps.begin(), kSteps.end(), name);
        // A listed step takes its place in `kSteps`. An unlisted name takes the number of calls
        // made before it, for example 2 on the third call.
        const std::size_t index = place != kSteps.end() ? static_cast<std::size_t>(place - kSteps.begin()) : calls_;
        ++calls_;
        char prefix[8];
        // For example, index 4 gives "04-", so the orientation files are named
        // "04-orientation...".
        std::snprintf(prefix, sizeof prefix, "%02zu-", index);
        const std::string numbered = prefix + std::string(name);

        // On the first step, `analysis.pgm` is written before "00-analysis-image.png", since the
        // image step is checked afterwards.
        if (name == "analysis-image") recordAnalysisImage(context);
        if (name == "segmentation") recordSegmentation(context);
        if (contains(kImageSteps, name)) writePng(path(numbered + ".png"), viewable(context));
        if (contains(kBlockMapSteps, name)) {
            // Only `line-filter` and `ridge-period` also fill the spare block map, so only they
            // get a second grid in the same file.
            std::string text = "blockMap\n" + blockGrid(context.blockMap, 4);
            if (name == "line-filter" || name == "ridge-period")
                text += "spareBlockMap\n" + blockGrid(context.spareBlockMap, 4);
            writeTextFile(path(numbered + "-blockmaps.txt"), text);
        }
        // `spurs-removed` is the last listed step, so `detection()` stays null whenever the
        // pipeline stopped earlier.
        if (name == "spurs-removed") recordThinned(context);
        // This is what `runAnalyse` reports when no detection took place.
        lastStep_ = name;
    }

    int32_t segmentationResult() const { return segmentationResult_; }
    int32_t foregroundPercent() const { return foregroundPercent_; }
    const std::string& lastStep() const { return lastStep_; }
    const kv::DetectionResult* detection() const { return detected_ ? &detection_ : nullptr; }
    std::size_t filesWritten() const { return filesWritten_; }
    // Counts every file name handed out; `filesWritten()` is that count, not a check that each
    // write succeeded.
    std::string path(const std::string& fileName) {
        ++filesWritten_;
        return (folder_ / fileName).string();
    }

private:
    // Takes a copy of `width * height` bytes now, because later steps go on changing
    // `context.image`.
    static GreyImage grey(const kv::ExtractionContext& context) {
        GreyImage image{context.width, context.height,
                        std::vector<uint8_t>(context.image, context.image + context.width * context.height)};
        return image;
    }

    // Two-valued images (0 and 1) are shown as black and white.
    static GreyImage viewable(const kv::ExtractionContext& context) {
        // Pixels are scaled by 255 only when every pixel is 0 or 1. An all-zero image also passes
        // the test and stays black.
        GreyImage image = grey(context);
        if (std::all_of(image.pixels.begin(), image.pixels.end(), [](uint8_t p) { return p <= 1; }))
            for (uint8_t& p : image.pixels) p = static_cast<uint8_t>(p * 255);
        return image;
    }

    // The first two files written: the analysis image, and the segmentation answer (used later by
    // `recordSegmentation`).
    void recordAnalysisImage(const kv::ExtractionContext& context) {
        writePgm(path("analysis.pgm"), grey(context));
        // The pipeline does not report what segmentation answered, only the
        // mask; the stage runs once more on a copy to learn it.
        std::vector<uint8_t> work(kv::kWorkBufferBytes, 0);
        // The copy runs in its own zeroed work buffer with fresh block maps, so the context being
        // watched is left untouched.
        std::copy(context.image, context.image + kv::kAnalysisImageBytes, work.begin());
        std::array<uint8_t, kv::kBlockCount> blockMap{};
        std::array<uint8_t, kv::kBlockCount> spareBlockMap{};
        kv::ExtractionContext copy = kv::makeExtractionContext(work.data(), blockMap.data(), spareBlockMap.data());
        segmentationResult_ = kv::segmentBlocks(copy);
    }

    void recordSegmentation(const kv::ExtractionContext& context) {
        foregroundPercent_ = context.foregroundPercent;
        // This depends on `segmentationResult_` having been set at "analysis-image", which
        // `kSteps` puts first; otherwise -1 is printed.
        std::string text = "segmentation " + std::to_string(segmentationResult_) + " foregroundPercent " +
                           std::to_string(context.foregroundPercent) + "\n";
        for (int32_t y = 0; y < kv::kBlockRows; ++y) {
            for (int32_t x = 0; x < kv::kBlockColumns; ++x)
                text.push_back(static_cast<char>('0' + std::min<int32_t>(context.blockMap[y * kv::kBlockColumns + x], 9)));
            text.push_back('\n');
        }
        writeTextFile(path("segmentation.txt"), text);
    }

    void recordThinned(const kv::ExtractionContext& context) {
        GreyImage thinned = grey(context);
        // `thinned.bin` keeps the raw bytes; the PGM shows every nonzero pixel as white.
        writeFile(path("thinned.bin"), thinned.pixels.data(), thinned.pixels.size());
        for (uint8_t& p : thinned.pixels) p = p ? 255 : 0;
        writePgm(path("thinned.pgm"), thinned);
        // After the last step, the block map and the spare block map are each `kBlockCount` bytes.
        writeFile(path("blockmap.bin"), context.blockMap, kv::kBlockCount);
        writeFile(path("periods.bin"), context.spareBlockMap, kv::kBlockCount);

        kv::detectMinutiae(context, detection_);  // reads the context only
        detected_ = true;
        std::ostringstream text;
        for (int32_t k = 0; k < detection_.count; ++k) {
            const kv::DetectedMinutia& m = detection_.minutiae[k];
            // `int{}` makes the type print as a number even if it is held in a character type.
            text << m.x << " " << m.y << " " << m.direction << " " << int{m.type} << "\n";
        }
        writeTextFile(path("minutiae.txt"), text.str());
    }

    fs::path folder_;
    std::size_t calls_ = 0;
    std::size_t filesWritten_ = 0;
    // Stays -1 until the segmentation has been rerun at "analysis-image".
    int32_t segmentationResult_ = -1;
    int32_t foregroundPercent_ = 0;
    std::string lastStep_;
    kv::DetectionResult detection_{};
    bool detected_ = false;
};

struct AnalyseOptions {
    std::string image;
    std::string out;
    // Enlargement of `minutiae.png`; the command line restricts it to 1..8.
    int32_t scale = 2;
};

// Runs the watched extraction into the folder, checks it against the unwatched export, then draws
// the minutiae and prints a summary. `ToolError` escapes for unreadable input, an unusable folder
// or a disagreement.
void runAnalyse(const AnalyseOptions& options, int& exitStatus) {
    const std::vector<uint8_t> image = readCapturedImage(options.image);
    std::error_code ec;
    fs::create_directories(options.out, ec);
    // `create_directories` reports no error for a folder that already exists; the `is_directory`
    // check catches a path taken by a file.
    if (ec || !fs::is_directory(options.out)) throw ToolError("cannot create the folder " + options.out);

    AnalysisRecorder recorder(options.out);
    TemplateBytes bytes{};
    const int32_t result = kv::extractFeatures(image.data(), bytes.data(), &recorder);
    writeFile(recorder.path("template.bin"), bytes.data(), bytes.size());
    // Watching must not change what the library's export answers.
    TemplateBytes exported{};
    // Both the result code and every template byte must match. When they don't, the files already
    // written stay in the folder.
    if (kvGetTz256(image.data(), exported.data()) != result || exported != bytes)
        throw ToolError("the extraction gave a different answer when watched");

    // The detected minutiae on the captured image (also when the template
    // was refused for too few or too poor features).
    if (const kv::DetectionResult* detection = recorder.detection()) {
        kv::MinutiaSet set{};
        set.count = detection->count;
        set.capacity = kv::kMaxMinutiae;
        for (int32_t k = 0; k < detection->count; ++k) {
            const kv::DetectedMinutia& m = detection->minutiae[k];
            // Detection gives analysis pixels, and `5 * v / 6` turns them into template
            // coordinates, which `templateToCaptured` expects. For example, x 61 gives 50.
            set.minutiae[k] = {m.direction, 5 * m.x / 6, 5 * m.y / 6, m.type};
        }
        writePng(recorder.path("minutiae.png"), drawMinutiae(image.data(), set, options.scale));
    }

    // Result 0 maps to OK, 1 to too little finger, and any other value to poor features.
    const int32_t pipelineResult = result == 0 ? kv::kPipelineOk
                                   : result == 1 ? kv::kPipelineTooLittleFinger
                                                 : kv::kPipelinePoorFeatures;
    std::cout << "result " << result << " (" << extractionResultText(result) << "), pipeline result "
              << pipelineResult << "\n";
    std::cout << "segmentation " << recorder.segmentationResult() << ", foregroundPercent "
              << recorder.foregroundPercent() << "\n";
    if (const kv::DetectionResult* detection = recorder.detection())
        std::cout << "minutiae " << detection->count << ", quality " << detection->quality << "\n";
    else
        std::cout << "the pipeline stopped after step \"" << recorder.lastStep() << "\"\n";
    std::cout << recorder.filesWritten() << " files written to " << options.out << "\n";
    // Status 0 whenever this point is reached, including when the template was refused.
    exitStatus = 0;
}

}  // namespace

void addAnalyseCommand(CLI::App& app, int& exitStatus) {
    // The options live in a `shared_ptr` held by the callback, so they outlive this function.
    // `exitStatus` is captured by reference and must outlive the parse.
    auto options = std::make_shared<AnalyseOptions>();
    CLI::App* command = app.add_subcommand(
        "analyse", "Run the extraction on a captured image and write what each step leaves behind into a folder: "
                   "analysis.pgm, segmentation.txt, NN-step.png, NN-step-blockmaps.txt, thinned.bin/.pgm, "
                   "blockmap.bin, periods.bin, minutiae.txt (x y direction type, analysis pixels), minutiae.png, "
                   "template.bin. Exit status 0 whenever the analysis ran");
    command->add_option("IMAGE", options->image, "captured image: 256 x 304 PGM (P5) or 77824 raw bytes")->required();
    command->add_option("--out", options->out, "folder for the files (created if needed)")->required();
    command->add_option("--scale", options->scale, "enlargement of minutiae.png (1..8)")
        ->check(CLI::Range(1, 8))
        ->capture_default_str();
    command->callback([options, &exitStatus] { runAnalyse(*options, exitStatus); });
}

}  // namespace kvfp
