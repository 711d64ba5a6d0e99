/*
 * Queues server-sent-event text for each subscriber of a device index. CaptureEvents formats each
 * published event as "event: NAME\ndata: JSON\n\n" and, under its own lock, pushes it to every
 * subscriber of that index. Each EventSubscriber has its own mutex and condition variable, so a
 * page's thread can block in next while publishers push. Closing the hub closes every subscriber,
 * and later subscriptions come back already closed.
 */
#include "capture_events.h"

#include <algorithm>

namespace kvservice {

namespace {

// A queue holds at most this many events; the oldest go first.
constexpr size_t kQueueLimit = 64;

}  // namespace

bool EventSubscriber::next(std::string& event, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Wakes on an event, on close, or when wait elapses; events already queued are still handed
    // out after close, and false comes only once the queue is empty.
    ready_.wait_for(lock, wait, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return false;
    event = std::move(queue_.front().first);
    queue_.pop_front();
    return true;
}

bool EventSubscriber::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

void EventSubscriber::push(std::string event, bool frame) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (frame) {
            // A new frame never queues behind a waiting one, so at most one frame waits; the
            // replacement keeps the old frame's place, ahead of events queued after it.
            auto waiting = std::find_if(queue_.begin(), queue_.end(), [](const auto& queued) { return queued.second; });
            if (waiting != queue_.end()) {
                waiting->first = std::move(event);
                return;
            }
        }
        // At 64 entries the oldest is dropped, whether it is a frame or not.
        if (queue_.size() >= kQueueLimit) queue_.pop_front();
        queue_.emplace_back(std::move(event), frame);
    }
    ready_.notify_all();
}

void EventSubscriber::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::shared_ptr<EventSubscriber> CaptureEvents::subscribe(int32_t index) {
    auto subscriber = std::make_shared<EventSubscriber>(index);
    std::lock_guard lock(mutex_);
    // Subscribing after close gives a stream that ends at once and is not kept.
    if (closed_)
        subscriber->close();
    else
        subscribers_.push_back(subscriber);
    return subscriber;
}

void CaptureEvents::unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscriber);
}

bool CaptureEvents::hasSubscribers(int32_t index) {
    std::lock_guard lock(mutex_);
    return std::any_of(subscribers_.begin(), subscribers_.end(),
                       [&](const auto& subscriber) { return subscriber->index() == index; });
}

void CaptureEvents::publish(int32_t index, const std::string& name, const std::string& json, bool frame) {
    const std::string event = "event: " + name + "\ndata: " + json + "\n\n";
    std::lock_guard lock(mutex_);
    // Each subscriber's lock is taken while the hub's lock is held; push never calls back into the
    // hub, so the order is always hub first, then subscriber.
    for (const auto& subscriber : subscribers_)
        if (subscriber->index() == index) subscriber->push(event, frame);
}

void CaptureEvents::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& subscriber : subscribers_) subscriber->close();
    subscribers_.clear();
}

}  // namespace kvservice
