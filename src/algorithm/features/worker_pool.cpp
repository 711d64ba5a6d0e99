#include "algorithm/features/worker_pool.h"

#include <algorithm>

namespace kv {

WorkerPool::WorkerPool(int32_t threads) {
    try {
        for (int32_t k = 1; k < threads; ++k) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // Stop the workers started so far before giving up.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        jobQueued_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobQueued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

WorkerPool::Job* WorkerPool::takePart(int32_t& index) {
    if (queue_.empty()) return nullptr;
    Job* job = queue_.front();
    index = job->next++;
    if (job->next == job->parts) queue_.pop_front();
    return job;
}

void WorkerPool::endPart(Job& job) {
    // Under the lock: the job lives on its caller's stack until the caller
    // sees every part ended, which it can only see once this lock is free.
    std::lock_guard<std::mutex> lock(mutex_);
    if (++job.ended == job.parts) job.allEnded.notify_all();
}

void WorkerPool::run(int32_t parts, const std::function<void(int32_t)>& part) {
    if (parts <= 0) return;
    if (workers_.empty()) {
        for (int32_t k = 0; k < parts; ++k) part(k);
        return;
    }
    Job job;
    job.part = &part;
    job.parts = parts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&job);
    }
    jobQueued_.notify_all();
    // The caller works on its own job only: the parts of other jobs are
    // their callers' and the workers' to run.
    for (;;) {
        int32_t index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job.next == job.parts) break;
            index = job.next++;
            if (job.next == job.parts) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        }
        part(index);
        endPart(job);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    job.allEnded.wait(lock, [&job] { return job.ended == job.parts; });
}

void WorkerPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        jobQueued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        int32_t index;
        Job* job = takePart(index);
        lock.unlock();
        (*job->part)(index);
        endPart(*job);
        lock.lock();
    }
}

}  // namespace kv
