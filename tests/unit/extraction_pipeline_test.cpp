/*
 * Runs the whole feature extraction on images of captured size and checks three things. Uniform
 * images are refused with an all-zero template. Every real capture gives result 0, 1 or 2 and
 * leaves its input unchanged, and each success decodes and leaves a thinned image one pixel wide.
 * Extractions on several threads match a sequential run. An observer hooked into the pipeline
 * copies the image and block map after the step named "spurs-removed", so the thinned ridges can
 * be checked apart from the template.
 */
#include "algorithm/features/feature_template.h"
#include "algorithm/image/analysis_grid.h"
#include "algorithm/image/extraction_pipeline.h"
#include "algorithm/image/thinning.h"
#include "support/synthetic_finger.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Image = std::vector<uint8_t>;
using Template = std::array<uint8_t, kv::kTemplateBytes>;

// True only when every byte is zero; the tests use it to show that a refused extraction clears the
// whole output, including the nonzero fill written before the call.
bool allZero(const Template& t) {
    return std::all_of(t.begin(), t.end(), [](uint8_t b) { return b == 0; });
}

// Keeps the thinned image as the pipeline leaves it before the template is written.
class ThinnedImageObserver : public kv::PipelineObserver {
public:
    // The pipeline calls this after each step; only "spurs-removed" is kept, and a second call
    // with that name would overwrite the copies. The image copy is width * height bytes taken from
    // the context, and the block map copy is kBlockCount bytes.
    void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
        if (std::string(stepName) == "spurs-removed") {
            thinned.assign(context.image, context.image + context.width * context.height);
            blockMap.assign(context.blockMap, context.blockMap + kv::kBlockCount);
        }
    }
    std::vector<uint8_t> thinned;
    std::vector<uint8_t> blockMap;
};

TEST(ExtractionPipeline, UniformImagesHoldTooLittleFingerAndGiveAZeroTemplate) {
    // White, black and mid grey carry no ridge contrast at all, so each must stop with
    // kExtractionTooLittleFinger.
    for (uint8_t value : {uint8_t{255}, uint8_t{0}, uint8_t{128}}) {
        const Image image(kv::kCapturedImageBytes, value);
        Template t;
        // The nonzero fill shows that the refusal path writes zeros rather than leaving the buffer
        // as it was.
        t.fill(0xAB);
        EXPECT_EQ(kv::extractFeatures(image.data(), t.data()), kv::kExtractionTooLittleFinger);
        EXPECT_TRUE(allZero(t));
    }
}

TEST(ExtractionPipeline, RealImagesGiveResultsZeroOneOrTwoAndLeaveTheImageUnchanged) {
    KV_SKIP_WITHOUT_DATA();
    const auto paths = kvtest::capturedImagePaths();
    ASSERT_FALSE(paths.empty());
    int successes = 0;
    for (const auto& path : paths) {
        const auto pgm = kvtest::readPgm(path);
        ASSERT_TRUE(pgm && pgm->width == kv::kCapturedWidth && pgm->height == kv::kCapturedHeight) << path;
        const Image before = pgm->pixels;
        Template t;
        t.fill(0xAB);
        ThinnedImageObserver observer;
        const int32_t result = kv::extractFeatures(pgm->pixels.data(), t.data(), &observer);
        // Any other code fails the capture at once; a nonzero code must come with an all-zero
        // template, checked just below.
        ASSERT_TRUE(result == 0 || result == 1 || result == 2) << path;
        EXPECT_EQ(pgm->pixels, before) << path;
        if (result != 0) {
            EXPECT_TRUE(allZero(t)) << path;
            continue;
        }
        ++successes;
        kv::MinutiaSet set;
        // decodeTemplate returns 1 only for a template it accepts; a success must also hold at
        // least one minutia and reach the minimum quality.
        ASSERT_EQ(kv::decodeTemplate(t.data(), set), 1) << path;
        EXPECT_GE(set.count, 1);
        EXPECT_GE(set.quality, kv::kMinimumTemplateQuality);

        // The thinned ridges are one pixel wide: only 0 and 1 remain, thinning
        // has nothing left to take, no 2 x 3 or 3 x 2 patch is all ridge (a
        // 2 x 2 square remains only where two lines cross), and background
        // blocks hold no ridge.
        ASSERT_EQ(observer.thinned.size(), size_t{kv::kAnalysisImageBytes});
        const auto& img = observer.thinned;
        std::vector<uint8_t> thinnedAgain = img;
        // Running thinning again on its own output must change nothing, so no pixel is left that
        // thinning would still remove.
        kv::thinRidges(thinnedAgain.data(), kv::kAnalysisWidth, kv::kAnalysisHeight);
        EXPECT_EQ(thinnedAgain, img) << path;
        const int w = kv::kAnalysisWidth;
        for (int y = 0; y < kv::kAnalysisHeight; ++y)
            for (int x = 0; x < w; ++x) {
                const int at = y * w + x;
                ASSERT_LE(img[at], 1) << path;
                // Blocks are 4 x 4 pixels, so shifting x and y right by two gives the block column
                // and row; pixel (9, 6) falls in block (2, 1). A block byte of 0 marks background,
                // where no ridge may remain.
                if (observer.blockMap[(y >> 2) * kv::kBlockColumns + (x >> 2)] == 0) {
                    ASSERT_EQ(img[at], 0) << path;
                }
                // The bounds keep the 3 x 2 patch inside the image; a patch that is nonzero
                // throughout means a ridge more than one pixel thick.
                if (x + 2 < w && y + 1 < kv::kAnalysisHeight) {
                    ASSERT_FALSE(img[at] && img[at + 1] && img[at + 2] && img[at + w] && img[at + w + 1] &&
                                 img[at + w + 2])
                        << path << " at " << x << "," << y;
                }
                if (x + 1 < w && y + 2 < kv::kAnalysisHeight) {
                    ASSERT_FALSE(img[at] && img[at + 1] && img[at + w] && img[at + w + 1] && img[at + 2 * w] &&
                                 img[at + 2 * w + 1])
                        << path << " at " << x << "," << y;
                }
            }
    }
    // Most real captures are usable.
    EXPECT_GT(successes, static_cast<int>(paths.size()) / 2);
}

// The algorithm holds no writable global state: extractions on several
// threads at once give what one after the other gives.
TEST(ExtractionPipeline, ConcurrentExtractionsGiveIdenticalTemplates) {
    std::vector<Image> images;
    std::vector<std::string> names;
    const Image synthetic = kvtest::syntheticFingerprint();
    // Each row of the copy starts 8 * shift pixels further into the source row; the vacated right
    // end keeps the fill value, the synthetic image's last pixel.
    for (int shift = 0; shift < 4; ++shift) {  // the synthetic finger moved left by 0, 8, 16, 24 pixels
        Image moved(synthetic.size(), synthetic.back());
        for (int y = 0; y < kv::kCapturedHeight; ++y)
            std::copy(synthetic.begin() + y * kv::kCapturedWidth + 8 * shift,
                      synthetic.begin() + (y + 1) * kv::kCapturedWidth, moved.begin() + y * kv::kCapturedWidth);
        images.push_back(moved);
        names.push_back("synthetic moved by " + std::to_string(8 * shift));
    }
    auto paths = kvtest::capturedImagePaths();  // empty without the data folder
    // At most 24 real captures are added on top of the four shifted synthetic images.
    paths.resize(std::min<size_t>(paths.size(), 24));
    for (const std::string& path : paths) {
        images.push_back(kvtest::readPgm(path)->pixels);
        names.push_back(path);
    }
    std::vector<Template> expected(images.size());
    // The sequential templates are the reference; return codes are ignored because a refused
    // extraction still writes its zero template, and that must match as well.
    for (size_t i = 0; i < images.size(); ++i) kv::extractFeatures(images[i].data(), expected[i].data());
    std::vector<std::vector<Template>> got(4, std::vector<Template>(images.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < images.size(); ++i) kv::extractFeatures(images[i].data(), got[t][i].data());
        });
    for (auto& thread : threads) thread.join();
    // Every one of the four threads must reproduce the sequential template for every image, so any
    // state shared between extractions would show up as a mismatch.
    for (const auto& results : got)
        for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(results[i], expected[i]) << names[i];
}

}  // namespace
