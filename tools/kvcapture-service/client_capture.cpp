#include "client_capture.h"

#include <thread>

namespace kvservice {

namespace {

bool validIndex(int32_t index) { return index >= 0 && index < 16; }

}  // namespace

void ActiveCaptures::begin(int32_t index) {
    if (!validIndex(index)) return;
    std::lock_guard lock(mutex_);
    ++counts_[static_cast<size_t>(index)];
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

int32_t ClientCapture::capture(int32_t index, uint8_t* image, int32_t timeoutMs, int32_t waitRemoval) {
    active_.begin(index);
    std::mutex mutex;
    bool finished = false;
    std::thread watcher([&] {
        if (!watch_.waitForHangup()) return;
        // Cancelled only while this capture still runs, never a later one.
        std::lock_guard lock(mutex);
        if (!finished) devices_.cancel(index);
    });
    const int32_t result = devices_.capture(index, image, timeoutMs, waitRemoval);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    watch_.stopWaiting();
    watcher.join();
    active_.end(index);
    return result;
}

}  // namespace kvservice
