/*
 * Counts the captures running on each device index, so the service can find and cancel them when
 * it stops, and ties one client's capture to its connection. ClientCapture::capture registers with
 * ActiveCaptures and runs the capture on the wrapped DeviceAccess. Meanwhile a watcher thread
 * waits for a hangup; if one comes, it cancels that index until the capture has finished. After
 * close, begin refuses, so new captures end at once as cancelled.
 */
#include "client_capture.h"

#include "kvoptical.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kvservice {

namespace {

// There are 16 slots in counts_; an index outside them still captures but is never counted, so
// running never lists it.
bool validIndex(int32_t index) { return index >= 0 && index < 16; }

}  // namespace

bool ActiveCaptures::begin(int32_t index) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (validIndex(index)) ++counts_[static_cast<size_t>(index)];
    return true;
}

void ActiveCaptures::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void ActiveCaptures::end(int32_t index) {
    if (!validIndex(index)) return;
    std::lock_guard lock(mutex_);
    --counts_[static_cast<size_t>(index)];
}

std::vector<int32_t> ActiveCaptures::running() {
    std::lock_guard lock(mutex_);
    std::vector<int32_t> indexes;
    for (int32_t index = 0; index < 16; ++index)
        if (counts_[static_cast<size_t>(index)] > 0) indexes.push_back(index);
    return indexes;
}

void cancelUntilEnded(DeviceAccess& devices, int32_t index, const std::function<bool()>& ended) {
    while (!ended()) {
        devices.cancel(index);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int32_t ClientCapture::capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) {
    if (!active_.begin(index)) return KV_ERR_CANCELLED;  // the service stops: as if cancelled at once
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        // A client that went away wants no image: its capture is cancelled,
        // and only its own, since this ends with the capture.
        if (watch_.waitForHangup()) cancelUntilEnded(devices_, index, [&] { return finished.load(); });
    });
    const int32_t result = devices_.capture(index, image, timeoutMs, waitRemoval);
    // finished is set before stopWaiting, so a watcher that saw a hangup leaves its cancel loop,
    // and one still waiting is released.
    finished = true;
    watch_.stopWaiting();
    // The watcher refers to finished and index on this stack, so it must be joined before
    // returning.
    watcher.join();
    active_.end(index);
    return result;
}

}  // namespace kvservice
