// Timing of one pass of the capture loop without its 50 ms pause: the image
// read from the sensor (here the simulated one, on its simulated clock so the
// read's 1 ms pauses cost nothing), the resampling of the raw 256 x 228 frame
// to 256 x 304, and the finger presence test. Also the resampling alone.
#include "bench_data.h"

#include "algorithm/image/segmentation.h"
#include "device/device_context.h"
#include "device/resample.h"
#include "device/vendor_commands.h"
#include "platform/sim/simulated_machine.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using kv::sim::FingerTimeline;

// One sensor showing the given finger (or none), opened as a capture opens it.
class OpenSensor {
public:
    explicit OpenSensor(FingerTimeline timeline) {
        kv::sim::SimulatedMachine& machine = kv::sim::simulatedMachine();
        machine.reset();
        machine.useSimulatedClock(true);
        sensor_ = machine.addSensor();
        sensor_->setTimeline(std::move(timeline));
        opened_ = context_.openSensor(0) == 0;
    }
    ~OpenSensor() {
        if (opened_) context_.closeSensor(0);
        kv::sim::simulatedMachine().reset();
    }

    bool opened() const { return opened_; }

    // Read, resample and presence test, as the capture loop runs them.
    int32_t capturePass(uint8_t* frame) {
        kv::readImage(context_, 0, frame);
        return kv::isFingerPresent(frame);
    }

    // The sensor's record of exchanges is not part of the library's work.
    void forgetExchanges() { sensor_->clearExchanges(); }

private:
    kv::DeviceContext context_;
    std::shared_ptr<kv::sim::SimulatedSensor> sensor_;
    bool opened_ = false;
};

void runCapturePasses(benchmark::State& state, FingerTimeline timeline, int32_t expected) {
    OpenSensor sensor(std::move(timeline));
    if (!sensor.opened()) {
        state.SkipWithError("the simulated sensor did not open");
        return;
    }
    std::vector<uint8_t> frame(kv::kFrameBytes);
    int64_t passes = 0;
    for (auto _ : state) {
        const int32_t found = sensor.capturePass(frame.data());
        if (found != expected) {
            state.SkipWithError("the presence test did not give the expected answer");
            break;
        }
        if (++passes % 1024 == 0) {
            state.PauseTiming();
            sensor.forgetExchanges();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CapturePassFinger(benchmark::State& state) {
    const auto& images = kvbench::capturedImages();
    // A finger the presence test finds: the first real image it accepts.
    for (const auto& image : images) {
        if (kv::isFingerPresent(image.data()) != 0) continue;
        runCapturePasses(state, FingerTimeline().finger(image), 0);
        return;
    }
    state.SkipWithError("no real image holds a finger the presence test finds");
}

void BM_CapturePassBareGlass(benchmark::State& state) { runCapturePasses(state, FingerTimeline(), -1); }

void BM_ResampleRawFrame(benchmark::State& state) {
    std::vector<uint8_t> raw(kv::kRawImageBytes);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31 + i / 256);
    std::vector<uint8_t> frame(kv::kFrameBytes);
    for (auto _ : state) {
        kv::Resample(raw.data(), 0, 0, kv::kRawImageWidth, kv::kRawImageHeight, kv::kRawImageWidth,
                     kv::kRawImageHeight, frame.data(), kv::kFrameWidth, kv::kFrameHeight);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("CapturePass/bareGlass", BM_CapturePassBareGlass)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ResampleRawFrame", BM_ResampleRawFrame)->Unit(benchmark::kMicrosecond);
    if (kvbench::reportDataAvailability())
        benchmark::RegisterBenchmark("CapturePass/finger", BM_CapturePassFinger)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
