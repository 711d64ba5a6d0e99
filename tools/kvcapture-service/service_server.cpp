#include "service_server.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kvservice {

void ServiceServer::serve() {
    {
        std::lock_guard lock(workersMutex_);
        for (int instance = 0; instance < options_.instances; ++instance) startWorker();
    }
    // Spares come and go while the others serve: join until none is left.
    for (;;) {
        std::thread next;
        {
            std::lock_guard lock(workersMutex_);
            if (workers_.empty()) break;
            next = std::move(workers_.back());
            workers_.pop_back();
        }
        next.join();
    }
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

// Called with workersMutex_ held.
void ServiceServer::startWorker() {
    const int instance = nextInstance_++;
    ++workerCount_;
    workers_.emplace_back([this, instance] { worker(instance); });
}

bool ServiceServer::respond(const uint8_t* request, size_t length, kv::ServiceMessage& reply, ClientWatch& watch) {
    const auto received = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    bool capture = false;
    if (length == kv::kServiceMessageBytes) {
        uint32_t command;
        int32_t index;
        std::memcpy(&command, request + offsetof(kv::ServiceMessage, command), sizeof command);
        std::memcpy(&index, request + offsetof(kv::ServiceMessage, deviceIndex), sizeof index);
        capture = command == kv::kServiceGetImage;
        if (capture) log_.note("GetImage index " + std::to_string(index) + " waiting for a finger");
    }
    if (capture) {
        // A spare takes this worker's place among the free instances while
        // the capture waits. Captures beyond one per index are refused at
        // once, so the spares stay few.
        std::lock_guard lock(workersMutex_);
        ++capturing_;
        if (!stopping_ && workerCount_ < options_.instances + std::min(capturing_, kMaxCaptures)) startWorker();
    }
    ClientCapture devices(devices_, active_, watch);
    const HandledRequest handled = answerRequest(request, length, reply, devices);
    log_.request(handled, received, std::chrono::steady_clock::now() - start);
    if (!capture) return false;
    std::lock_guard lock(workersMutex_);
    --capturing_;
    if (workerCount_ <= options_.instances + std::min(capturing_, kMaxCaptures)) return false;
    --workerCount_;  // one worker too many now: this one ends
    return true;
}

}  // namespace kvservice
