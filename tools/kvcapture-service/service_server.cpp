#include "service_server.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kvservice {

void ServiceServer::serve() {
    std::vector<std::thread> workers;
    for (int instance = 0; instance < options_.instances; ++instance)
        workers.emplace_back([this, instance] { worker(instance); });
    for (std::thread& thread : workers) thread.join();
    removeEndpoint();
    // The stop may still be cancelling; the server must outlive it.
    std::lock_guard lock(stopMutex_);
}

void ServiceServer::stop() {
    std::lock_guard lock(stopMutex_);
    if (stopping_.exchange(true)) return;
    active_.close();
    wakeWorkers();
    for (int32_t index : active_.running()) {
        log_.note("stopping: cancelling the capture on index " + std::to_string(index));
        cancelUntilEnded(devices_, index, [&] {
            const std::vector<int32_t> running = active_.running();
            return std::find(running.begin(), running.end(), index) == running.end();
        });
    }
}

void ServiceServer::respond(const uint8_t* request, size_t length, kv::ServiceMessage& reply, ClientWatch& watch) {
    const auto received = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    if (length == kv::kServiceMessageBytes) {
        uint32_t command;
        int32_t index;
        std::memcpy(&command, request + offsetof(kv::ServiceMessage, command), sizeof command);
        std::memcpy(&index, request + offsetof(kv::ServiceMessage, deviceIndex), sizeof index);
        if (command == kv::kServiceGetImage) log_.note("GetImage index " + std::to_string(index) + " waiting for a finger");
    }
    ClientCapture devices(devices_, active_, watch);
    const HandledRequest handled = answerRequest(request, length, reply, devices);
    log_.request(handled, received, std::chrono::steady_clock::now() - start);
}

}  // namespace kvservice
