/*
 * Runs jobs on worker threads and hands their outcomes back in the order given. Give appends to
 * one queue, Work takes the job at next_, and CollectOldest removes the front one once it is done.
 * With workers running, the mutex guards these steps, while job bodies run outside it.
 */
#include "cli/run/measure_pool.h"

#include <system_error>

namespace tav {

MeasurePool::MeasurePool(int threads) {
    if (threads <= 1) {
        return;
    }
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            workers_.emplace_back([this, t] { Work(t); });
        } catch (const std::system_error&) {
            // Fewer workers measure as well, only slower; the system said no to more.
            break;
        }
    }
}

MeasurePool::~MeasurePool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    given_.notify_all();
    for (Thread& t : workers_) {
        t.Join();
    }
}

void MeasurePool::Give(std::function<void(int)> job) {
    auto j = std::make_unique<Job>();
    j->body = std::move(job);
    if (workers_.empty()) {
        try {
            j->body(0);
        } catch (...) {
            // Kept for CollectOldest to throw, as a worker's error is, rather than leaving Give.
            j->error = std::current_exception();
        }
        j->done = true;
        jobs_.push_back(std::move(j));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(j));
    }
    given_.notify_one();
}

void MeasurePool::CollectOldest() {
    std::unique_ptr<Job> oldest;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (jobs_.empty()) {
            return;
        }
        done_.wait(lock, [&] { return jobs_.front()->done; });
        oldest = std::move(jobs_.front());
        jobs_.pop_front();
        // Removing the front shifts the indices down: with three jobs, two of them taken, next_
        // goes from 2 to 1. Without workers it stays 0.
        if (next_ > 0) {
            --next_;
        }
    }
    if (oldest->error) {
        std::rethrow_exception(oldest->error);
    }
}

void MeasurePool::Work(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        given_.wait(lock, [&] { return stopping_ || next_ < jobs_.size(); });
        if (stopping_) {
            return;
        }
        // The pointer holds after the unlock, since CollectOldest removes a job only once it is
        // done.
        Job* job = jobs_[next_++].get();
        lock.unlock();
        try {
            job->body(worker);
        } catch (...) {
            job->error = std::current_exception();
        }
        lock.lock();
        job->done = true;
        done_.notify_all();
    }
}

}  // namespace tav
