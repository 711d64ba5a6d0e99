// Timing of the matcher on real templates: one-to-one matches, one probe
// against 1000 enrolled templates (the real ones, repeated in turn), and the
// gallery's search of 10 000 of them on one thread and on two.
#include "bench_data.h"

#include "algorithm/features/gallery.h"
#include "algorithm/features/matcher.h"
#include "kvoptical.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using kvbench::realTemplates;

// Neighbouring templates of the sorted list: mostly two impressions of one
// finger, sometimes two fingers.
void BM_MatchTemplates(benchmark::State& state) {
    const auto& templates = realTemplates();
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t j = (i + 1) % templates.size();
        benchmark::DoNotOptimize(kv::matchTemplates(templates[i].data(), templates[j].data(), scratch.data()));
        i = j;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::to_string(templates.size()) + " real templates");
}

// Every template against every other, in turn: genuine and impostor pairs
// in their natural share.
void BM_MatchTemplatesAllPairs(benchmark::State& state) {
    const auto& templates = realTemplates();
    std::vector<uint8_t> scratch(kv::kMatchScratchBytes);
    std::size_t a = 0, b = 1 % templates.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv::matchTemplates(templates[a].data(), templates[b].data(), scratch.data()));
        if (++b == templates.size()) {
            b = 0;
            a = (a + 1) % templates.size();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The export as an application calls it, over every pair in turn: copies of
// both templates, its own scratch memory and the level-3 decision.
void BM_KvFingerMatch256(benchmark::State& state) {
    const auto& templates = realTemplates();
    std::size_t a = 0, b = 1 % templates.size();
    int64_t matched = 0;
    for (auto _ : state) {
        matched += kvFingerMatch256(templates[a].data(), templates[b].data(), 0) == KV_OK;
        if (++b == templates.size()) {
            b = 0;
            a = (a + 1) % templates.size();
        }
    }
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(state.iterations());
}

// One probe against 1000 enrolled templates with the level-3 decision; each
// iteration takes the next probe.
void BM_OneAgainstThousand(benchmark::State& state) {
    constexpr std::size_t kEnrolled = 1000;
    const auto& templates = realTemplates();
    std::size_t probe = 0;
    int64_t accepted = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kEnrolled; ++k)
            accepted += kv::verifyMatch(templates[k % templates.size()].data(), templates[probe].data(), 3);
        probe = (probe + 1) % templates.size();
    }
    benchmark::DoNotOptimize(accepted);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEnrolled));
    state.counters["accepted_per_search"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
}

// One probe against a gallery of 10 000 enrolled templates (the real ones
// repeated in turn) at a security level (3 as kvFingerMatch256 decides; 0
// scores every template exactly), the ten best kept; each iteration takes
// the next probe. The time is the process's, all threads together, so that
// items_per_second is the comparisons per second of one core; the wall
// time of a search is the Time column. The gallery is built once for each
// thread count.
void BM_GallerySearch(benchmark::State& state) {
    constexpr int32_t kEnrolled = 10000;
    const int32_t threads = static_cast<int32_t>(state.range(0));
    const int32_t level = static_cast<int32_t>(state.range(1));
    static std::map<int32_t, std::unique_ptr<kv::Gallery>> galleries;
    const auto& templates = realTemplates();
    auto& gallery = galleries[threads];
    if (!gallery) {
        gallery = std::make_unique<kv::Gallery>(threads);
        for (int32_t k = 0; k < kEnrolled; ++k)
            gallery->add(static_cast<uint32_t>(k), templates[static_cast<std::size_t>(k) % templates.size()].data());
    }
    std::size_t probe = 0;
    int64_t accepted = 0;
    for (auto _ : state) {
        accepted += static_cast<int64_t>(gallery->identify(templates[probe].data(), level, 10).size());
        probe = (probe + 1) % templates.size();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(gallery->count()));
    state.counters["bytes_per_template"] =
        static_cast<double>(gallery->memoryBytes()) / static_cast<double>(gallery->count());
    state.counters["accepted_per_search"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (kvbench::reportDataAvailability() && realTemplates().size() >= 2) {
        benchmark::RegisterBenchmark("MatchTemplates/neighbours", BM_MatchTemplates)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("MatchTemplates/allPairs", BM_MatchTemplatesAllPairs)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("kvFingerMatch256/allPairs", BM_KvFingerMatch256)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("OneAgainst1000", BM_OneAgainstThousand)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Gallery/OneAgainst10000", BM_GallerySearch)
            ->ArgNames({"threads", "level"})
            ->Args({1, 3})
            ->Args({2, 3})
            ->Args({1, 0})
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
