#include "cli/run/pipeline.h"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tav {

namespace {

/// The buffers a plan holds at the most: each frame in flight its stored bytes, and the
/// working samples of each worker's two frames. A single worker converts on the reading and
/// writing threads instead, so each frame in flight carries its working samples and the worker
/// keeps only its scratch frame.
std::uint64_t PlanBytes(int workers, int frames, std::uint64_t work, std::uint64_t stored) {
    if (workers == 1) {
        return work + static_cast<std::uint64_t>(frames) * (stored + work);
    }
    return static_cast<std::uint64_t>(workers) * 2 * work + static_cast<std::uint64_t>(frames) * stored;
}

/// A frame between reading and writing: its stored bytes and, when the reading and writing
/// threads convert, its working samples.
struct Job {
    RawFrame raw;
    WorkFrame work;
};

/// A worker's two frame buffers, kept across frames.
struct WorkBuffers {
    WorkFrame edit;
    WorkFrame temp;
};

struct Frame {
    const FramePass& pass;
    const FrameFormat& format;
    long long frame_count;
    const FirstFrameHook& first_frame;
};

/// Runs the pass on `edit` (decoded from raw), using `temp` as the second buffer; returns
/// whichever holds the result.
WorkFrame* RunPass(const Frame& f, const RawFrame& raw, WorkFrame& edit, WorkFrame& temp) {
    std::vector<PIXEL_YC> before;
    if (raw.index == 0 && f.first_frame) {
        f.format.View(raw, edit, before);
    }
    WorkFrame* result = f.pass.Run(raw, edit, temp, f.frame_count);
    if (raw.index == 0 && f.first_frame) {
        std::vector<PIXEL_YC> after;
        f.format.View(raw, *result, after);
        f.first_frame(before, after, f.pass.InFields(raw));
    }
    return result;
}

/// The whole of one frame on a worker: decode, pass, encode back into the stored bytes.
void ProcessFrame(const Frame& f, RawFrame& raw, WorkBuffers& buffers) {
    f.format.DecodeWork(raw, buffers.edit);
    const WorkFrame* result = RunPass(f, raw, buffers.edit, buffers.temp);
    f.format.EncodeWork(*result, raw);
}

/// The frames between reading and writing, under one lock: read frames wait in order for a
/// worker, processed ones wait by index for the writer, and written ones keep their storage for
/// the reader. At most `limit` frames are in flight. The first failure on any thread stops
/// every thread at once.
class FrameQueue {
public:
    explicit FrameQueue(int limit) : limit_(limit) {}

    /// Waits for room for one more frame; false once the run has failed. `job` is then the
    /// storage of a written frame, or null when none is free.
    bool WaitForRoom(std::unique_ptr<Job>& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || in_flight_ < limit_; });
        if (failure_) {
            return false;
        }
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
        return true;
    }

    /// Hands a read frame to the workers; returns the frames now in flight.
    int PushRead(std::unique_ptr<Job> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++in_flight_;
        ++frames_read_;
        todo_.push_back(std::move(job));
        changed_.notify_all();
        return in_flight_;
    }

    void EndInput() {
        std::lock_guard<std::mutex> lock(mutex_);
        input_ended_ = true;
        changed_.notify_all();
    }

    /// The next read frame for a worker; null when the input has ended and all are taken, or
    /// the run has failed.
    std::unique_ptr<Job> NextToProcess() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || !todo_.empty() || input_ended_; });
        if (failure_ || todo_.empty()) {
            return nullptr;
        }
        std::unique_ptr<Job> job = std::move(todo_.front());
        todo_.pop_front();
        return job;
    }

    void PushProcessed(std::unique_ptr<Job> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        const long long index = job->raw.index;
        done_.emplace(index, std::move(job));
        changed_.notify_all();
    }

    /// Frame `next` once it is processed; null when the input ended before it, or the run has
    /// failed.
    std::unique_ptr<Job> NextToWrite(long long next) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return failure_ || done_.count(next) != 0 || (input_ended_ && next == frames_read_);
        });
        if (failure_ || done_.count(next) == 0) {
            return nullptr;
        }
        std::unique_ptr<Job> job = std::move(done_[next]);
        done_.erase(next);
        return job;
    }

    /// A written frame: out of flight, its storage kept for the reader.
    void Recycle(std::unique_ptr<Job> job) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(job));
        --in_flight_;
        changed_.notify_all();
    }

    void Fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) {
            failure_ = e;
        }
        changed_.notify_all();
    }

    /// Read once every thread has been joined.
    std::exception_ptr Failure() const { return failure_; }
    long long FramesRead() const { return frames_read_; }

private:
    const int limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> todo_;          // read, waiting for a worker
    std::map<long long, std::unique_ptr<Job>> done_;  // processed, waiting for the writer
    std::vector<std::unique_ptr<Job>> spare_;        // written, storage kept for reuse
    int in_flight_ = 0;
    bool input_ended_ = false;
    long long frames_read_ = 0;
    std::exception_ptr failure_;
};

/// Reads frames into the queue until the input ends or the run fails; a read error is thrown.
void ReadFrames(FrameReader& reader, const Frame& frame, bool io_converts, FrameQueue& queue, PipelineStats& stats) {
    for (;;) {
        std::unique_ptr<Job> job;
        if (!queue.WaitForRoom(job)) {
            return;
        }
        if (!job) {
            job = std::make_unique<Job>();
            ++stats.frame_buffers;
        }
        if (!reader.Read(job->raw)) {
            return;
        }
        if (io_converts) {
            frame.format.DecodeWork(job->raw, job->work);
        }
        stats.peak_in_flight = std::max(stats.peak_in_flight, queue.PushRead(std::move(job)));
    }
}

/// One worker: takes read frames and processes them until none are left or the run fails.
void WorkFrames(const Frame& frame, bool io_converts, FrameQueue& queue) {
    WorkBuffers buffers;
    while (std::unique_ptr<Job> job = queue.NextToProcess()) {
        try {
            if (io_converts) {
                const WorkFrame* result = RunPass(frame, job->raw, job->work, buffers.temp);
                if (result == &buffers.temp) {
                    std::swap(job->work, buffers.temp);
                }
            } else {
                ProcessFrame(frame, job->raw, buffers);
            }
        } catch (...) {
            queue.Fail(std::current_exception());
            return;
        }
        queue.PushProcessed(std::move(job));
    }
}

/// Writes the processed frames in their order, until the last one read or a failure.
void WriteFrames(const Frame& frame, bool io_converts, FrameWriter& writer, const ProgressHook& progress,
                 FrameQueue& queue) {
    long long next = 0;
    while (std::unique_ptr<Job> job = queue.NextToWrite(next)) {
        try {
            if (io_converts) {
                frame.format.EncodeWork(job->work, job->raw);
            }
            writer.Write(job->raw);
        } catch (...) {
            queue.Fail(std::current_exception());
            return;
        }
        ++next;
        if (progress) {
            progress(next);
        }
        queue.Recycle(std::move(job));
    }
}

std::string ThreadsWord(int n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); }

/// Why the threads could not all be started, and what to try. `started` counts the workers;
/// the writing thread, started last, needs one more.
Error ThreadStartError(int wanted, int started, const std::system_error& e) {
    const std::string text = "cannot start " + ThreadsWord(wanted) + ": " + e.code().message();
    // Half of the threads the system allowed, the writing one among them, leaves room for the
    // frames' memory as well.
    const int workers = started >= 2 ? started / 2 : 0;
    if (workers >= 1 && workers < wanted) {
        return Error(text + " after " + ThreadsWord(started) + " started; try --threads " + std::to_string(workers));
    }
    return Error(text + "; the system allows no more threads: free memory, or raise the limits on memory and "
                        "processes");
}

}  // namespace

PipelinePlan PlanPipeline(int threads, int frames_per_thread, std::size_t work_bytes, std::size_t stored_bytes,
                          std::uint64_t budget) {
    const int most = threads > 0 ? threads : 1;
    const int per = frames_per_thread > 0 ? frames_per_thread : 1;
    for (int workers = most; workers >= 1; --workers) {
        for (int frames = workers * per; frames >= workers; --frames) {
            const std::uint64_t bytes = PlanBytes(workers, frames, work_bytes, stored_bytes);
            if (budget == 0 || bytes <= budget) {
                return {workers, frames, workers == 1, bytes};
            }
        }
    }
    return {1, 1, true, PlanBytes(1, 1, work_bytes, stored_bytes)};
}

PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options) {
    return RunPipeline(reader, writer, FramePass(reader.Format(), filter), options);
}

PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FramePass& pass,
                          const PipelineOptions& options) {
    const Frame frame{pass, reader.Format(), reader.FrameCount().value_or(0), options.first_frame};
    PipelineStats stats;

    // Reading and writing run on threads of their own beside the workers. With a single
    // worker they also convert between stored and working samples, so that the worker does
    // nothing but the pass; with more, the workers convert, and the reading and writing
    // threads, which are one each, do not become the bottleneck.
    stats.plan = PlanPipeline(options.threads, options.frames_per_thread, frame.format.WorkBytes(),
                              frame.format.StoredBytes(), options.memory_budget);
    const int threads = stats.plan.workers;
    const bool io_converts = stats.plan.io_converts;
    FrameQueue queue(stats.plan.frames_in_flight);

    std::vector<std::thread> workers;
    std::thread writer_thread;
    auto join_all = [&] {
        for (std::thread& t : workers) {
            t.join();
        }
        if (writer_thread.joinable()) {
            writer_thread.join();
        }
    };
    try {
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] { WorkFrames(frame, io_converts, queue); });
        }
        writer_thread = std::thread([&] { WriteFrames(frame, io_converts, writer, options.progress, queue); });
    } catch (const std::system_error& e) {
        queue.Fail(std::make_exception_ptr(e));
        join_all();
        throw ThreadStartError(threads, static_cast<int>(workers.size()), e);
    }

    std::exception_ptr read_failure;  // ends the input; what was read whole still goes out
    try {
        ReadFrames(reader, frame, io_converts, queue, stats);
    } catch (...) {
        read_failure = std::current_exception();
    }
    queue.EndInput();
    join_all();
    if (queue.Failure()) {
        std::rethrow_exception(queue.Failure());
    }
    if (read_failure) {
        std::rethrow_exception(read_failure);
    }
    writer.Finish();
    stats.frames = queue.FramesRead();
    return stats;
}

}  // namespace tav
