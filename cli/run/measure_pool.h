// Worker threads for measuring frames side by side: jobs run in any order on any worker and
// are collected in the order they were given, so that what they measured is pooled in the
// frames' order whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/run/thread.h"

namespace tav {

class MeasurePool {
public:
    /// Up to `threads` workers. With one, or when the system starts none, there are none: each
    /// job then runs on the caller's thread as it is given.
    explicit MeasurePool(int threads);
    /// Waits for the jobs running; those not started are dropped.
    ~MeasurePool();
    MeasurePool(const MeasurePool&) = delete;
    MeasurePool& operator=(const MeasurePool&) = delete;

    /// Workers that run jobs, at least 1 (the caller's thread, when no worker started).
    int Threads() const { return workers_.empty() ? 1 : static_cast<int>(workers_.size()); }

    /// Queues a job, called with the index of the worker that runs it, 0..Threads()-1.
    void Give(std::function<void(int worker)> job);

    /// Jobs given and not collected yet.
    std::size_t Pending() const { return jobs_.size(); }

    /// Waits for the oldest job pending to end and forgets it; throws what it threw.
    void CollectOldest();

private:
    struct Job {
        std::function<void(int)> body;
        bool done = false;
        std::exception_ptr error;
    };

    void Work(int worker);

    std::mutex mutex_;
    std::condition_variable given_, done_;
    /// Every job pending, oldest first; those before next_ have been taken by a worker.
    std::deque<std::unique_ptr<Job>> jobs_;
    std::size_t next_ = 0;
    bool stopping_ = false;
    std::vector<Thread> workers_;
};

}  // namespace tav
