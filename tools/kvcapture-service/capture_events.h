// What the web capture API tells the pages that follow a sensor: the events
// of its captures (waiting, finger seen, lift prompt, done) and preview
// frames, queued for each subscriber of the sensor's event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvservice {

class EventSubscriber {
public:
    explicit EventSubscriber(int32_t index) : index_(index) {}

    int32_t index() const { return index_; }

    // The next event as server-sent-event text; false when none came within
    // wait or the events were closed (then closed() says so).
    bool next(std::string& event, std::chrono::milliseconds wait);
    bool closed();

private:
    friend class CaptureEvents;
    void push(std::string event, bool frame);
    void close();

    const int32_t index_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<std::string, bool>> queue_;  // event, is a frame
    bool closed_ = false;
};

class CaptureEvents {
public:
    std::shared_ptr<EventSubscriber> subscribe(int32_t index);
    void unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber);
    bool hasSubscribers(int32_t index);

    // Sends event name with its JSON data to every subscriber of index. A
    // frame replaces a frame still waiting in a subscriber's queue, so a slow
    // page gets the latest frame rather than a backlog.
    void publish(int32_t index, const std::string& name, const std::string& json, bool frame = false);

    // The service stops: every subscriber's stream ends.
    void close();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace kvservice
