// A fixed set of worker threads that run the parts of a job beside the
// thread that hands the job in. Several threads may hand in jobs at once;
// the workers take the parts of the oldest first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class WorkerPool {
public:
    // threads - 1 workers: the caller of run is the last thread. Throws
    // std::system_error when a thread cannot be started.
    explicit WorkerPool(int32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int32_t threads() const { return static_cast<int32_t>(workers_.size()) + 1; }

    // Runs part(0) .. part(parts - 1), each once, on this thread and the
    // workers; returns when all have ended. The parts must not throw.
    void run(int32_t parts, const std::function<void(int32_t)>& part);

private:
    struct Job {
        const std::function<void(int32_t)>* part;
        int32_t parts;
        int32_t next = 0;  // the first part not yet taken
        int32_t ended = 0;
        std::condition_variable allEnded;
    };

    // Takes the next part of the oldest job, under the lock; the job leaves
    // the queue with its last part.
    Job* takePart(int32_t& index);
    void endPart(Job& job);
    void work();

    std::mutex mutex_;
    std::condition_variable jobQueued_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kv
