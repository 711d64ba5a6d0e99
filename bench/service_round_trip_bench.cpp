// The service route's round trips: one forwarded request from the library's
// client through the capture service's server (in this process, on its own
// threads, over the real socket) to a simulated sensor and back.
//
//   ServiceRoundTrip/Version  a version request: the channel and one vendor
//                             command
//   ServiceRoundTrip/Capture  a capture of a finger that is already on the
//                             sensor: the channel, one 50 ms frame wait, one
//                             frame read and the presence test
#include "bench_data.h"
#include "direct_route_devices.h"
#include "kvoptical_sim.h"
#include "request_log.h"
#include "service/forwarded_requests.h"
#include "service_server.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace {

// A private socket directory, the server and one simulated sensor.
class RoundTripService {
public:
    RoundTripService() {
        char pattern[] = "/tmp/kvbench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        directory_ = pattern;
        setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
        kvSimReset();
        kvSimUseSimulatedClock(0);
        kvSimAddSensor(nullptr);
        null_ = std::fopen("/dev/null", "w");
        log_ = std::make_unique<kvservice::RequestLog>(null_);
        server_ = std::make_unique<kvservice::ServiceServer>(devices_, *log_, kvservice::ServerOptions{});
        std::string error;
        if (!server_->listen(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        serving_ = std::async(std::launch::async, [this] { server_->serve(); });
    }
    ~RoundTripService() {
        server_->stop();
        serving_.get();
        std::fclose(null_);
        std::filesystem::remove_all(directory_);
    }

private:
    std::string directory_;
    std::FILE* null_ = nullptr;
    kvservice::DirectRouteDevices devices_;
    std::unique_ptr<kvservice::RequestLog> log_;
    std::unique_ptr<kvservice::ServiceServer> server_;
    std::future<void> serving_;
};

void version(benchmark::State& state) {
    RoundTripService service;
    uint8_t text[20];
    for (auto _ : state) {
        if (kv::ForwardGetDeviceVersion(0, text) != 0) state.SkipWithError("the version request failed");
        benchmark::DoNotOptimize(text);
    }
}

void capture(benchmark::State& state) {
    if (!kvbench::reportDataAvailability()) {
        state.SkipWithError("no captured images");
        return;
    }
    RoundTripService service;
    // A real finger, on the sensor from the first frame on.
    kvSimAddFinger(0, kvbench::capturedImages().front().data(), KV_SIM_FOREVER);
    std::vector<uint8_t> image(256 * 304);
    for (auto _ : state) {
        if (kv::ForwardGetImage(0, image.data(), 256 * 304, 0, 0) != 0) state.SkipWithError("the capture failed");
        benchmark::DoNotOptimize(image.data());
    }
}

BENCHMARK(version)->Name("ServiceRoundTrip/Version")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(capture)->Name("ServiceRoundTrip/Capture")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
