#include "service_server.h"

#include <thread>
#include <vector>

namespace kvservice {

void ServiceServer::serve() {
    std::vector<std::thread> workers;
    for (int instance = 0; instance < options_.instances; ++instance)
        workers.emplace_back([this, instance] { worker(instance); });
    for (std::thread& thread : workers) thread.join();
    removeEndpoint();
}

void ServiceServer::stop() {
    if (stopping_.exchange(true)) return;
    wakeWorkers();
    for (int32_t index : active_.running()) {
        log_.note("stopping: cancelling the capture on index " + std::to_string(index));
        devices_.cancel(index);
    }
}

void ServiceServer::respond(const uint8_t* request, size_t length, kv::ServiceMessage& reply, ClientWatch& watch) {
    const auto received = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    ClientCapture devices(devices_, active_, watch);
    const HandledRequest handled = answerRequest(request, length, reply, devices);
    log_.request(handled, received, std::chrono::steady_clock::now() - start);
}

}  // namespace kvservice
