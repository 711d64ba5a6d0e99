// Timing of the image side: the finger presence test of the capture loop,
// the whole extraction of the extraction export, and the analysis stages
// (steps 1..15) on prepared analysis images, with the time of each step.
#include "bench_data.h"

#include "algorithm/features/feature_template.h"
#include "algorithm/image/analysis_grid.h"
#include "algorithm/image/extraction_pipeline.h"
#include "algorithm/image/segmentation.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using kvbench::capturedImages;
using Clock = std::chrono::steady_clock;

// A context's contents, copied out so that a stage can be rerun on it.
struct PreparedContext {
    std::vector<uint8_t> image;
    std::array<uint8_t, kv::kBlockCount> blockMap{};
    std::array<uint8_t, kv::kBlockCount> spareBlockMap{};
};

// Keeps a copy of the context after one named step.
class SnapshotObserver : public kv::PipelineObserver {
public:
    explicit SnapshotObserver(const char* step) : step_(step) {}
    void afterStep(const char* stepName, const kv::ExtractionContext& context) override {
        if (std::strcmp(stepName, step_) != 0) return;
        snapshot.image.assign(context.image, context.image + context.width * context.height);
        std::memcpy(snapshot.blockMap.data(), context.blockMap, kv::kBlockCount);
        std::memcpy(snapshot.spareBlockMap.data(), context.spareBlockMap, kv::kBlockCount);
        taken = true;
    }
    PreparedContext snapshot;
    bool taken = false;

private:
    const char* step_;
};

// The analysis images (right after resampling) of the images whose analysis
// reaches the last image step, and the thinned contexts after it.
struct PreparedImages {
    std::vector<PreparedContext> analysisImages;
    std::vector<PreparedContext> thinned;
};

const PreparedImages& preparedImages() {
    static const PreparedImages prepared = [] {
        PreparedImages p;
        for (const auto& image : capturedImages()) {
            SnapshotObserver resampled("analysis-image");
            SnapshotObserver last("spurs-removed");
            struct Both : kv::PipelineObserver {
                SnapshotObserver* a;
                SnapshotObserver* b;
                void afterStep(const char* n, const kv::ExtractionContext& c) override {
                    a->afterStep(n, c);
                    b->afterStep(n, c);
                }
            } both;
            both.a = &resampled;
            both.b = &last;
            std::array<uint8_t, kv::kTemplateBytes> templateBytes{};
            kv::extractFeatures(image.data(), templateBytes.data(), &both);
            if (!last.taken) continue;
            p.analysisImages.push_back(resampled.snapshot);
            p.thinned.push_back(last.snapshot);
        }
        return p;
    }();
    return prepared;
}

void BM_FingerPresence(benchmark::State& state) {
    const auto& images = capturedImages();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::isFingerPresent(images[i].data()));
        i = (i + 1) % images.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(images.size()) + " real images");
}

void BM_FingerPresenceBlank(benchmark::State& state) {
    const std::vector<uint8_t> blank(kv::kCapturedImageBytes, 255);
    for (auto _ : state) benchmark::DoNotOptimize(kv::isFingerPresent(blank.data()));
    state.SetItemsProcessed(state.iterations());
}

// The extraction export's work: copy, resample, steps 1..16.
void BM_ExtractFeatures(benchmark::State& state) {
    const auto& images = capturedImages();
    std::array<uint8_t, kv::kTemplateBytes> templateBytes{};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::extractFeatures(images[i].data(), templateBytes.data()));
        benchmark::ClobberMemory();
        i = (i + 1) % images.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(images.size()) + " real images");
}

// Copy into the work buffer and resampling to the analysis grid.
void BM_Resample(benchmark::State& state) {
    const auto& images = capturedImages();
    std::vector<uint8_t> work(kv::kWorkBufferBytes);
    std::size_t i = 0;
    for (auto _ : state) {
        kv::prepareWorkBuffer(work.data(), images[i].data());
        kv::resampleToAnalysisGrid(work.data());
        benchmark::ClobberMemory();
        i = (i + 1) % images.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Times each step from the previous report (or the start) to its own.
class StepTimer : public kv::PipelineObserver {
public:
    void start() { last_ = begin_ = Clock::now(); }
    void afterStep(const char* stepName, const kv::ExtractionContext&) override {
        const auto now = Clock::now();
        totals[stepName] += std::chrono::duration<double, std::micro>(now - last_).count();
        last_ = now;
        if (std::strcmp(stepName, "spurs-removed") == 0) imageStagesEnd = now;
    }
    double imageStagesSeconds() const { return std::chrono::duration<double>(imageStagesEnd - begin_).count(); }
    std::map<std::string, double> totals;  // microseconds
    Clock::time_point imageStagesEnd;

private:
    Clock::time_point begin_;
    Clock::time_point last_;
};

// Steps 1..15 on prepared analysis images: the time from the start of the
// pipeline to the end of spur removal, and as counters the mean time of
// each step (microseconds per image).
void BM_ImageStages(benchmark::State& state) {
    const auto& prepared = preparedImages().analysisImages;
    std::vector<uint8_t> work(kv::kWorkBufferBytes);
    std::array<uint8_t, kv::kBlockCount> blockMap{};
    std::array<uint8_t, kv::kBlockCount> spareBlockMap{};
    std::array<uint8_t, kv::kTemplateBytes> templateBytes{};
    StepTimer timer;
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), prepared[i].image.data(), prepared[i].image.size());
        kv::ExtractionContext context = kv::makeExtractionContext(work.data(), blockMap.data(), spareBlockMap.data());
        timer.start();
        kv::runExtractionPipeline(context, templateBytes.data(), kv::kTemplateBytes, kv::kMinimumForegroundPercent,
                                  kv::kMinimumTemplateQuality, &timer);
        state.SetIterationTime(timer.imageStagesSeconds());
        i = (i + 1) % prepared.size();
    }
    for (const auto& [step, total] : timer.totals)
        state.counters[step] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(prepared.size()) + " images that reach step 15");
}

// Step 16: minutiae detection and template writing on thinned images.
void BM_TemplateWriter(benchmark::State& state) {
    const auto& prepared = preparedImages().thinned;
    PreparedContext copy;
    std::array<uint8_t, kv::kTemplateBytes> templateBytes{};
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        copy = prepared[i];
        kv::ExtractionContext context{copy.image.data(), kv::kAnalysisWidth, kv::kAnalysisHeight,
                                      kv::kAnalysisResolution, copy.blockMap.data(), copy.spareBlockMap.data(), 0};
        state.ResumeTiming();
        benchmark::DoNotOptimize(kv::writeFeatureTemplate(context, templateBytes.data()));
        i = (i + 1) % prepared.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("FingerPresence/blank", BM_FingerPresenceBlank);
    if (kvbench::reportDataAvailability()) {
        benchmark::RegisterBenchmark("FingerPresence/real", BM_FingerPresence);
        benchmark::RegisterBenchmark("ExtractFeatures", BM_ExtractFeatures)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("Resample", BM_Resample)->Unit(benchmark::kMicrosecond);
        if (!preparedImages().analysisImages.empty()) {
            benchmark::RegisterBenchmark("ImageStages/steps1to15", BM_ImageStages)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("TemplateWriter/step16", BM_TemplateWriter)->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
