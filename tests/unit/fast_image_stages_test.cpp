// The image stages that have a faster form (SIMD where the compiler targets
// SSE2), and minutiae detection, give exactly what their plain forms give:
// on the analysis image and block maps of every real capture as the pipeline
// hands them to the stage,
// and on hostile images (flat, saturated, noise, tiny contrast) with block
// maps of random bytes, which holds the two forms together for values the
// pipeline never writes as well.
#include "algorithm/features/feature_template.h"
#include "algorithm/features/minutiae.h"
#include "algorithm/image/analysis_grid.h"
#include "algorithm/image/extraction_context.h"
#include "algorithm/image/extraction_pipeline.h"
#include "algorithm/image/binarisation.h"
#include "algorithm/image/contrast_normalisation.h"
#include "algorithm/image/line_filter.h"
#include "algorithm/image/orientation.h"
#include "algorithm/image/oriented_filter.h"
#include "algorithm/image/ridge_period.h"
#include "algorithm/image/segmentation.h"
#include "support/test_data.h"
#include "support/xorshift.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The analysis image size in pixels, and in 4 x 4 blocks; the helpers pass kGridWidth and
// kGridHeight as the block map's columns and rows.
constexpr int32_t kWidth = kv::kAnalysisWidth;
constexpr int32_t kHeight = kv::kAnalysisHeight;
constexpr int32_t kGridWidth = kWidth / 4;
constexpr int32_t kGridHeight = kHeight / 4;

// What a stage reads and writes: the analysis image and both block maps.
struct StageState {
    // Sized to the analysis image by default so a fresh StageState can be filled pixel by pixel.
    std::vector<uint8_t> image = std::vector<uint8_t>(kWidth * kHeight);
    std::array<uint8_t, kv::kBlockCount> blockMap{};
    std::array<uint8_t, kv::kBlockCount> spareBlockMap{};
    // Only the segmentation helper sets these two; for every other stage both stay zero in both
    // copies, so comparing them costs nothing.
    int32_t result = 0;             // segmentation's result
    int32_t foregroundPercent = 0;  // and its percentage
    // Defaulted equality compares image, both block maps, result and foregroundPercent member by
    // member.
    friend bool operator==(const StageState&, const StageState&) = default;
};

using StageRun = std::function<void(StageState&)>;

// One stage under test. fast and plain each run on their own copy of the same StageState, and
// inputStep is the snapshot key whose saved state becomes the input.
struct Stage {
    const char* name;
    const char* inputStep;  // the pipeline step whose result the stage takes
    StageRun fast;
    StageRun plain;
};

// Step 10 as the pipeline runs it: the directions of the second estimate,
// converted to 60 steps, in the spare block map.
void filterAlongLinesAsPipeline(StageState& s, void (*filter)(uint8_t*, const uint8_t*, int32_t, int32_t)) {
    // Converting a copy leaves blockMap as the second estimate left it, while the 60-step
    // directions end in spareBlockMap, where the comparison checks them too.
    s.spareBlockMap = s.blockMap;
    kv::convertDirections(s.spareBlockMap.data(), kGridWidth, kGridHeight, 60);
    filter(s.image.data(), s.spareBlockMap.data(), kWidth, kHeight);
}

// Step 12's first stage as the pipeline runs it: the sectors of the second
// estimate converted to 8 in the block map.
void measureRidgePeriodAsPipeline(StageState& s,
                                  void (*measure)(const uint8_t*, int32_t, int32_t, const uint8_t*, uint8_t*)) {
    // The conversion to 8 sectors is done in place, so blockMap itself changes and is compared;
    // the measured periods are written to spareBlockMap.
    kv::convertDirections(s.blockMap.data(), kGridWidth, kGridHeight, 8);
    measure(s.image.data(), kWidth, kHeight, s.blockMap.data(), s.spareBlockMap.data());
}

// Step 1 on a context over the state.
void segmentAsPipeline(StageState& s, int32_t (*segment)(kv::ExtractionContext&)) {
    // The context points into the state, so whatever the segment function writes to the image or
    // either map lands in s; foregroundPercent is read back from the context after the call.
    kv::ExtractionContext context{s.image.data(), kWidth, kHeight, kv::kAnalysisResolution,
                                  s.blockMap.data(), s.spareBlockMap.data(), 0};
    s.result = segment(context);
    s.foregroundPercent = context.foregroundPercent;
}

// Built once on first call. Each entry pairs a stage with the pipeline step whose snapshot it
// takes as input, in pipeline order from segmentation to cleaning; the window arguments 6 and 13
// are the two orientation estimates named beside them.
const std::vector<Stage>& stages() {
    static const std::vector<Stage> all = {
        {"segmentation", "analysis-image", [](StageState& s) { segmentAsPipeline(s, kv::segmentBlocks); },
         [](StageState& s) { segmentAsPipeline(s, kv::segmentBlocksPlain); }},
        {"contrast normalisation", "inverted",
         [](StageState& s) { kv::normaliseContrast(s.image.data(), kWidth, kHeight); },
         [](StageState& s) { kv::normaliseContrastPlain(s.image.data(), kWidth, kHeight); }},
        {"orientation, 11 x 11 windows", "normalised",
         [](StageState& s) { kv::estimateOrientation(s.image.data(), kWidth, kHeight, s.blockMap.data(), 6, 120); },
         [](StageState& s) {
             kv::estimateOrientationPlain(s.image.data(), kWidth, kHeight, s.blockMap.data(), 6, 120);
         }},
        {"orientation, 25 x 25 windows", "oriented-filter",
         [](StageState& s) { kv::estimateOrientation(s.image.data(), kWidth, kHeight, s.blockMap.data(), 13, 120); },
         [](StageState& s) {
             kv::estimateOrientationPlain(s.image.data(), kWidth, kHeight, s.blockMap.data(), 13, 120);
         }},
        {"oriented kernel filter", "smoothed-orientation",
         [](StageState& s) { kv::filterOriented(s.image.data(), s.blockMap.data(), kWidth, kHeight); },
         [](StageState& s) { kv::filterOrientedPlain(s.image.data(), s.blockMap.data(), kWidth, kHeight); }},
        {"line filter", "refined-orientation",
         [](StageState& s) { filterAlongLinesAsPipeline(s, kv::filterAlongLines); },
         [](StageState& s) { filterAlongLinesAsPipeline(s, kv::filterAlongLinesPlain); }},
        {"ridge period", "line-filter",
         [](StageState& s) { measureRidgePeriodAsPipeline(s, kv::measureRidgePeriod); },
         [](StageState& s) { measureRidgePeriodAsPipeline(s, kv::measureRidgePeriodPlain); }},
        {"binarisation", "ridge-period",
         [](StageState& s) {
             // Binarisation reads the block map and the periods in the spare block map as the
             // ridge period step left them.
             kv::binariseRidges(s.image.data(), s.blockMap.data(), s.spareBlockMap.data(), kWidth, kHeight);
         },
         [](StageState& s) {
             kv::binariseRidgesPlain(s.image.data(), s.blockMap.data(), s.spareBlockMap.data(), kWidth, kHeight);
         }},
        {"cleaning", "binarised", [](StageState& s) { kv::cleanRidges(s.image.data(), kWidth, kHeight); },
         [](StageState& s) { kv::cleanRidgesPlain(s.image.data(), kWidth, kHeight); }},
    };
    return all;
}

// Keeps the context after every step of one extraction.
class StepSnapshots : public kv::PipelineObserver {
public:
    // std::map operator[] creates an entry the first time a step name is seen; result and
    // foregroundPercent stay zero in snapshots, so segmentation's outputs come only from rerunning
    // the stage.
    void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
        StageState& s = after[stepName];
        s.image.assign(context.image, context.image + kWidth * kHeight);
        std::memcpy(s.blockMap.data(), context.blockMap, kv::kBlockCount);
        std::memcpy(s.spareBlockMap.data(), context.spareBlockMap, kv::kBlockCount);
    }
    std::map<std::string, StageState> after;
};

// Both forms start from identical copies, so any difference afterwards comes from the form itself;
// all five parts of the state are compared.
void expectFormsAgree(const Stage& stage, const StageState& input, const std::string& what) {
    StageState fast = input;
    StageState plain = input;
    stage.fast(fast);
    stage.plain(plain);
    EXPECT_TRUE(fast.image == plain.image) << stage.name << ": image differs on " << what;
    EXPECT_TRUE(fast.blockMap == plain.blockMap) << stage.name << ": block map differs on " << what;
    EXPECT_TRUE(fast.spareBlockMap == plain.spareBlockMap) << stage.name << ": spare block map differs on " << what;
    EXPECT_EQ(fast.result, plain.result) << stage.name << " on " << what;
    EXPECT_EQ(fast.foregroundPercent, plain.foregroundPercent) << stage.name << " on " << what;
}

// Detection runs on a copy through a context over it. The counts are asserted equal first because
// the loop below indexes both lists up to fast.count.
void expectSameDetection(const StageState& input, const std::string& what) {
    StageState copy = input;
    const kv::ExtractionContext context{copy.image.data(), kWidth, kHeight, kv::kAnalysisResolution,
                                        copy.blockMap.data(), copy.spareBlockMap.data(), 0};
    kv::DetectionResult fast;
    kv::DetectionResult plain;
    kv::detectMinutiae(context, fast);
    kv::detectMinutiaePlain(context, plain);
    ASSERT_EQ(fast.count, plain.count) << what;
    EXPECT_EQ(fast.quality, plain.quality) << what;
    for (int32_t i = 0; i < fast.count; ++i) {
        const kv::DetectedMinutia& a = fast.minutiae[i];
        const kv::DetectedMinutia& b = plain.minutiae[i];
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.type == b.type && a.direction == b.direction) << what << " #" << i;
    }
}

// For each capture the pipeline runs once while collecting snapshots, and then each stage is
// replayed from the snapshot of its input step. Detection is compared on the thinned snapshot.
TEST(FastImageStages, AgreeWithThePlainFormsOnEveryRealCapture) {
    KV_SKIP_WITHOUT_DATA();
    int32_t compared = 0;
    for (const std::string& path : kvtest::capturedImagePaths()) {
        const auto captured = kvtest::readPgm(path);
        ASSERT_TRUE(captured && captured->pixels.size() == kv::kCapturedImageBytes) << path;
        StepSnapshots snapshots;
        std::array<uint8_t, kv::kTemplateBytes> templateBytes{};
        kv::extractFeatures(captured->pixels.data(), templateBytes.data(), &snapshots);
        for (const Stage& stage : stages()) {
            const auto input = snapshots.after.find(stage.inputStep);
            // A refused capture never reaches later steps, so those stages have no input and are
            // skipped.
            if (input == snapshots.after.end()) continue;  // the pipeline stopped before the stage
            expectFormsAgree(stage, input->second, path);
            ++compared;
        }
        const auto thinned = snapshots.after.find("spurs-removed");
        if (thinned != snapshots.after.end()) expectSameDetection(thinned->second, path);
        // Stops after the first capture with a failure, so one mismatch is not repeated for every
        // capture.
        if (HasFailure()) return;
    }
    // compared counts stage replays; it stays zero if no capture reached any stage, and that must
    // fail.
    EXPECT_GT(compared, 0);
}

// Hostile images, each with block maps of random bytes.
std::vector<std::pair<std::string, StageState>> hostileInputs() {
    // A fixed seed makes the same inputs on every run. The noise lambdas capture the generator by
    // reference, so their pixels depend on the order in which images and block maps draw from it.
    kvtest::XorShift random{0x5eed1234u};
    std::vector<std::pair<std::string, std::function<uint8_t(int32_t, int32_t)>>> images = {
        {"black", [](int32_t, int32_t) { return uint8_t{0}; }},
        {"white", [](int32_t, int32_t) { return uint8_t{255}; }},
        {"grey", [](int32_t, int32_t) { return uint8_t{128}; }},
        {"saturated stripes", [](int32_t x, int32_t y) { return static_cast<uint8_t>(((x + 2 * y) / 3) % 2 ? 255 : 0); }},
        {"checkerboard", [](int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) % 2 ? 255 : 0); }},
        {"noise", [&random](int32_t, int32_t) { return static_cast<uint8_t>(random.next() >> 24); }},
        {"tiny contrast", [&random](int32_t, int32_t) { return static_cast<uint8_t>(100 + (random.next() >> 31)); }},
        {"ramp", [](int32_t x, int32_t y) { return static_cast<uint8_t>((x + y) & 0xFF); }},
    };
    std::vector<std::pair<std::string, StageState>> inputs;
    for (const auto& [name, pixel] : images) {
        // Three block map variants for each image, so 8 images give 24 inputs.
        for (int32_t maps = 0; maps < 3; ++maps) {
            StageState s;
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) s.image[y * kWidth + x] = pixel(x, y);
            for (int32_t b = 0; b < kv::kBlockCount; ++b) {
                // Random bytes; small values (the pipeline's sectors, codes
                // and periods); or all set.
                const uint32_t r = random.next();
                // Variant 0 takes the raw low byte, variant 1 keeps 0 to 16 and variant 2 keeps 1
                // to 8; for example r = 40 gives 40, 6 and 1. The spare map draws from bits 8 and
                // up: raw, 0 to 60, or 0 to 6.
                s.blockMap[b] = static_cast<uint8_t>(maps == 0 ? r : (maps == 1 ? r % 17 : 1 + r % 8));
                s.spareBlockMap[b] = static_cast<uint8_t>(maps == 0 ? r >> 8 : (maps == 1 ? (r >> 8) % 61 : (r >> 8) % 7));
            }
            inputs.emplace_back(name + " with block maps " + std::to_string(maps), s);
        }
    }
    return inputs;
}

// Resampling in two passes per row against the formula pixel by pixel, on
// every real capture and on hostile captures; the whole work buffer must
// match.
TEST(FastImageStages, ResamplingAgreesWithThePlainForm) {
    // Real captures come first; capturedImagePaths is empty without the data folder, so this test
    // still runs on the hostile captures alone.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> captures;
    for (const std::string& path : kvtest::capturedImagePaths()) {
        const auto captured = kvtest::readPgm(path);
        ASSERT_TRUE(captured && captured->pixels.size() == kv::kCapturedImageBytes) << path;
        captures.emplace_back(path, captured->pixels);
    }
    kvtest::XorShift random{0x0ddba11u};
    // Black and white captures, both named "flat".
    for (const uint8_t value : {uint8_t{0}, uint8_t{255}}) captures.emplace_back("flat", std::vector<uint8_t>(kv::kCapturedImageBytes, value));
    std::vector<uint8_t> noise(kv::kCapturedImageBytes);
    for (uint8_t& p : noise) p = static_cast<uint8_t>(random.next() >> 24);
    captures.emplace_back("noise", noise);
    // The noise buffer is reused: bytes whose index is a multiple of 3 become 0 and the rest 255.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (i % 3) ? 255 : 0;
    captures.emplace_back("saturated stripes", noise);

    // Both buffers are reused across captures; each is prepared from the capture and then
    // resampled in place, and the whole buffer is compared.
    std::vector<uint8_t> fast(kv::kWorkBufferBytes);
    std::vector<uint8_t> plain(kv::kWorkBufferBytes);
    for (const auto& [name, captured] : captures) {
        kv::prepareWorkBuffer(fast.data(), captured.data());
        kv::prepareWorkBuffer(plain.data(), captured.data());
        kv::resampleToAnalysisGrid(fast.data());
        kv::resampleToAnalysisGridPlain(plain.data());
        // ASSERT stops at the first capture that differs.
        ASSERT_TRUE(fast == plain) << name;
    }
}

// Each of the 24 hostile inputs goes through each of the 9 stages, 216 comparisons in all.
TEST(FastImageStages, AgreeWithThePlainFormsOnHostileImages) {
    for (const auto& [name, input] : hostileInputs())
        for (const Stage& stage : stages()) expectFormsAgree(stage, input, name);
}

// Minutiae detection with the sixteen-pixel candidate scan against the one
// that visits every ridge pixel, on hostile ridge images (sparse and dense
// dots, values other than 1, and enough candidates to fill the list); the
// real thinned images are compared above.
TEST(FastImageStages, MinutiaeDetectionAgreesWithThePlainFormOnHostileImages) {
    kvtest::XorShift random{0xd07u};
    // Four densities times three pixel values give 12 dot images.
    for (const uint32_t oneIn : {2u, 5u, 40u, 400u}) {
        for (const uint8_t value : {uint8_t{1}, uint8_t{3}, uint8_t{255}}) {
            StageState s;
            // A pixel is set when the draw is a multiple of oneIn; oneIn 5 sets about one pixel in
            // five.
            for (uint8_t& p : s.image) p = random.next() % oneIn == 0 ? value : 0;
            // Every block map byte is 1, so detection sees the same block value everywhere.
            s.blockMap.fill(1);
            expectSameDetection(s, "dots, one in " + std::to_string(oneIn) + " of value " + std::to_string(value));
        }
    }
}

// Other image sizes, down to the smallest each stage works on and up to the
// widest, with noise and random block maps: the pieces of 16 or 8 columns
// leave tails of every length.
TEST(FastImageStages, AgreeWithThePlainFormsAtOtherSizes) {
    // A fixed seed makes the image and maps the same on every run.
    kvtest::XorShift random{0xfeedu};
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {3, 2}, {8, 8}, {9, 13}, {17, 9}, {23, 31}, {24, 16}, {40, 40}, {61, 37}, {143, 181}, {253, 12}, {254, 12}, {255, 20}, {256, 24}, {512, 9}, {1024, 24}};
    using WithGrid = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t);
    for (const auto& size : sizes) {
        const int32_t w = size.width, h = size.height;
        std::vector<uint8_t> image(static_cast<size_t>(w) * h);
        for (uint8_t& p : image) p = static_cast<uint8_t>(random.next() >> 24);
        // The grid is w / 4 + 1 by h / 4 + 1 bytes, with a block for a partial last column and
        // row; 9 x 13 gives 3 x 4 = 12 bytes.
        std::vector<uint8_t> grid(static_cast<size_t>(w / 4 + 1) * (h / 4 + 1));
        std::vector<uint8_t> periods(grid.size());
        for (size_t i = 0; i < grid.size(); ++i) {
            // Grid values lie in 0 to 69, periods in 0 to 7.
            grid[i] = static_cast<uint8_t>(random.next() % 70);
            periods[i] = static_cast<uint8_t>(random.next() % 8);
        }
        const std::string what = std::to_string(w) + " x " + std::to_string(h);
        const auto compare = [&](const char* name, const std::function<void(std::vector<uint8_t>&)>& fast,
                                 const std::function<void(std::vector<uint8_t>&)>& plain) {
            // Each form gets its own copy of the same noise image, and only the resulting images
            // are compared.
            std::vector<uint8_t> a = image, b = image;
            fast(a);
            plain(b);
            EXPECT_TRUE(a == b) << name << " differs at " << what;
        };
        const auto gridStage = [&](const char* name, WithGrid fast, WithGrid plain) {
            compare(name, [&](std::vector<uint8_t>& i) { fast(i.data(), grid.data(), w, h); },
                    [&](std::vector<uint8_t>& i) { plain(i.data(), grid.data(), w, h); });
        };
        compare("contrast normalisation", [&](std::vector<uint8_t>& i) { kv::normaliseContrast(i.data(), w, h); },
                [&](std::vector<uint8_t>& i) { kv::normaliseContrastPlain(i.data(), w, h); });
        compare("cleaning", [&](std::vector<uint8_t>& i) { kv::cleanRidges(i.data(), w, h); },
                [&](std::vector<uint8_t>& i) { kv::cleanRidgesPlain(i.data(), w, h); });
        gridStage("oriented kernel filter", kv::filterOriented, kv::filterOrientedPlain);
        gridStage("line filter", kv::filterAlongLines, kv::filterAlongLinesPlain);
        compare("binarisation", [&](std::vector<uint8_t>& i) { kv::binariseRidges(i.data(), grid.data(), periods.data(), w, h); },
                [&](std::vector<uint8_t>& i) { kv::binariseRidgesPlain(i.data(), grid.data(), periods.data(), w, h); });
        if (static_cast<size_t>(w / 4) * (h / 4) <= grid.size()) {
            std::vector<uint8_t> sectors = grid;
            // Sector values are cut to 0 to 9.
            for (uint8_t& v : sectors) v = static_cast<uint8_t>(v % 10);
            std::vector<uint8_t> fastPeriods(grid.size()), plainPeriods(grid.size());
            kv::measureRidgePeriod(image.data(), w, h, sectors.data(), fastPeriods.data());
            kv::measureRidgePeriodPlain(image.data(), w, h, sectors.data(), plainPeriods.data());
            EXPECT_TRUE(fastPeriods == plainPeriods) << "ridge period differs at " << what;
        }
        // Four copies of the grid: the fast context owns maps 0 and 1, the plain one maps 2 and 3.
        // Segmentation is skipped above 36 block columns or 45 rows; 143 x 181 gives 35 x 45 and
        // runs, while 253 x 12 gives 63 columns and is skipped.
        for (const int32_t resolution : {250, 500}) {
            std::vector<uint8_t> maps[4] = {grid, grid, grid, grid};
            kv::ExtractionContext fast{image.data(), w, h, resolution, maps[0].data(), maps[1].data(), -1};
            kv::ExtractionContext plain{image.data(), w, h, resolution, maps[2].data(), maps[3].data(), -1};
            if (w / 4 > 36 || h / 4 > 45) continue;
            EXPECT_EQ(kv::segmentBlocks(fast), kv::segmentBlocksPlain(plain)) << what;
            EXPECT_EQ(fast.foregroundPercent, plain.foregroundPercent) << what;
            EXPECT_TRUE(maps[0] == maps[2] && maps[1] == maps[3]) << "segmentation differs at " << what;
        }
        // Windows 2, 6 and 13, each on fresh copies of the random grid.
        for (const int32_t window : {2, 6, 13}) {
            std::vector<uint8_t> fastGrid = grid, plainGrid = grid;
            kv::estimateOrientation(image.data(), w, h, fastGrid.data(), window, 120);
            kv::estimateOrientationPlain(image.data(), w, h, plainGrid.data(), window, 120);
            EXPECT_TRUE(fastGrid == plainGrid) << "orientation with window " << window << " differs at " << what;
        }
    }
}

}  // namespace
