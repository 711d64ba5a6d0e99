// Timing of the synthetic fingerprint generator: one master finger (outline,
// directions, periods and the ridges grown over them) and one impression of
// a master on the sensor.
#include "synthetic/synthetic_fingerprint.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GenerateMaster(benchmark::State& state) {
    int32_t finger = 1;
    for (auto _ : state) benchmark::DoNotOptimize(kvsynth::generateMaster(1, finger++).ridges.data());
    state.SetItemsProcessed(state.iterations());
}

void BM_RenderImpression(benchmark::State& state) {
    const kvsynth::MasterFinger master = kvsynth::generateMaster(1, 1);
    int32_t impression = 1;
    for (auto _ : state) benchmark::DoNotOptimize(kvsynth::renderImpression(master, impression++).data());
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GenerateMaster)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderImpression)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
