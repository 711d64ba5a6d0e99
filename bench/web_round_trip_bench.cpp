// The web capture API against the pipe: the capture service's servers (the
// pipe's and the web API's, in this process, on their own threads, over real
// sockets) on one simulated sensor with a finger on it from the first frame.
//
//   WebRoundTrip/CaptureOverPipe  a capture forwarded by the library's
//                                 client: one 50 ms frame wait, a frame read,
//                                 the presence test, the 82 216-byte reply
//   WebRoundTrip/CaptureOverHttp  the same capture through
//                                 POST /v1/sensors/0/capture on a kept-alive
//                                 connection: also the PNG, the feature
//                                 template and its minutiae, and the JSON
//   WebRoundTrip/SensorsOverHttp  GET /v1/sensors from 32 clients at once,
//                                 each on its own kept-alive connection
//                                 (items per second: requests per second)
//                                 reading the sensor's version, serial and
//                                 logo, one exchange at a time
//   WebRoundTrip/RefusedOverHttp  the same clients with a request the rules
//                                 refuse (a wrong Origin): the HTTP layer alone
#include "bench_data.h"
#include "direct_route_devices.h"
#include "http_api.h"
#include "kvoptical_sim.h"
#include "request_log.h"
#include "service/forwarded_requests.h"
#include "service_server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class Services {
public:
    Services() {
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
        kvservice::HttpOptions options;
        options.listen = "127.0.0.1:0";
        web_ = std::make_unique<kvservice::HttpApi>(devices_, *log_, options);
        std::string error;
        if (!server_->listen(error) || !web_->start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        serving_ = std::async(std::launch::async, [this] { server_->serve(); });
    }
    ~Services() {
        web_->stop();
        server_->stop();
        serving_.get();
        std::fclose(null_);
        std::filesystem::remove_all(directory_);
    }
    std::string url() const { return web_->endpoint(); }

private:
    std::string directory_;
    std::FILE* null_ = nullptr;
    kvservice::DirectRouteDevices devices_;
    std::unique_ptr<kvservice::RequestLog> log_;
    std::unique_ptr<kvservice::ServiceServer> server_;
    std::unique_ptr<kvservice::HttpApi> web_;
    std::future<void> serving_;
};

bool fingerOnSensor(benchmark::State& state) {
    if (!kvbench::reportDataAvailability()) {
        state.SkipWithError("no captured images");
        return false;
    }
    kvSimAddFinger(0, kvbench::capturedImages().front().data(), KV_SIM_FOREVER);
    return true;
}

void captureOverPipe(benchmark::State& state) {
    Services services;
    if (!fingerOnSensor(state)) return;
    std::vector<uint8_t> image(256 * 304);
    for (auto _ : state) {
        if (kv::ForwardGetImage(0, image.data(), 256 * 304, 0, 0) != 0) state.SkipWithError("the capture failed");
        benchmark::DoNotOptimize(image.data());
    }
}

void captureOverHttp(benchmark::State& state) {
    Services services;
    if (!fingerOnSensor(state)) return;
    httplib::Client client(services.url());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        auto answer = client.Post("/v1/sensors/0/capture", "{}", "application/json");
        if (!answer || answer->status != 200 || answer->body.find("\"result\":0") == std::string::npos)
            state.SkipWithError("the capture failed");
    }
}

// 32 clients on connections of their own, each sending its share of the
// requests of an iteration at once; items: requests.
void manyClients(benchmark::State& state, const httplib::Headers& headers, int status, int requestsEach) {
    constexpr int kClients = 32;
    Services services;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<httplib::Client>(services.url()));
        clients.back()->set_keep_alive(true);
        clients.back()->set_tcp_nodelay(true);
    }
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& client : clients)
            threads.emplace_back([&, client = client.get()] {
                for (int i = 0; i < requestsEach; ++i) {
                    auto answer = client->Get("/v1/sensors", headers);
                    if (!answer || answer->status != status) failed = true;
                }
            });
        for (std::thread& thread : threads) thread.join();
        if (failed) state.SkipWithError("GET /v1/sensors: another answer");
    }
    state.SetItemsProcessed(state.iterations() * kClients * requestsEach);
}

void sensorsOverHttp(benchmark::State& state) { manyClients(state, {}, 200, 2); }

void refusedOverHttp(benchmark::State& state) {
    manyClients(state, {{"Origin", "https://intruder.example"}}, 403, 50);
}

BENCHMARK(captureOverPipe)->Name("WebRoundTrip/CaptureOverPipe")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(captureOverHttp)->Name("WebRoundTrip/CaptureOverHttp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sensorsOverHttp)->Name("WebRoundTrip/SensorsOverHttp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(refusedOverHttp)->Name("WebRoundTrip/RefusedOverHttp")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
