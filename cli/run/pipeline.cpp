#include "cli/run/pipeline.h"

#include <condition_variable>
#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/run/thread.h"

namespace tav {

namespace {

/// The buffers a plan holds at the most: each frame in flight its stored bytes, and the
/// working samples of each worker's two frames. A single worker converts on the reading and
/// writing threads instead, so each frame in flight carries its working samples and the worker
/// keeps only its scratch frame. Each thread, the writer's too, reserves its stack.
std::uint64_t PlanBytes(int workers, int frames, std::uint64_t work, std::uint64_t stored, std::uint64_t thread) {
    const std::uint64_t stacks = static_cast<std::uint64_t>(workers + 1) * thread;
    if (workers == 1) {
        return stacks + work + static_cast<std::uint64_t>(frames) * (stored + work);
    }
    return stacks + static_cast<std::uint64_t>(workers) * 2 * work + static_cast<std::uint64_t>(frames) * stored;
}

/// An amount for a message, in MiB, or KiB below one MiB; rounded up or down.
std::string Amount(std::uint64_t bytes, bool up) {
    const int shift = bytes >= (std::uint64_t{1} << 20) ? 20 : 10;
    const std::uint64_t unit = std::uint64_t{1} << shift;
    return std::to_string(up ? (bytes + unit - 1) >> shift : bytes >> shift) + (shift == 20 ? " MiB" : " KiB");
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

    /// Storage for frames, allocated before the run.
    void Stock(std::vector<std::unique_ptr<Job>> jobs) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::unique_ptr<Job>& job : jobs) {
            spare_.push_back(std::move(job));
        }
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
void WorkFrames(const Frame& frame, bool io_converts, FrameQueue& queue, WorkBuffers& buffers) {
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

/// Room for one working frame of `format`, taken now rather than at the first frame.
void Reserve(WorkFrame& work, const FrameFormat& format) {
    if (format.Chroma().Subsampled()) {
        work.chroma.reserve(2 * static_cast<std::size_t>(format.ChromaWidth()) * format.ChromaHeight());
    } else {
        work.yc.reserve(static_cast<std::size_t>(format.Width()) * format.Height());
    }
}

/// Every buffer a plan needs, allocated at once, so that memory that is not there shows
/// before the first frame rather than part way through the stream.
struct HeldBuffers {
    std::vector<std::unique_ptr<Job>> jobs;
    std::vector<WorkBuffers> workers;
};

HeldBuffers Allocate(const PipelinePlan& plan, const FrameFormat& format, std::uint64_t extra) {
    HeldBuffers held;
    held.workers.resize(plan.workers);
    for (WorkBuffers& w : held.workers) {
        if (!plan.io_converts) {
            Reserve(w.edit, format);
        }
        Reserve(w.temp, format);
    }
    for (int i = 0; i < plan.frames_in_flight; ++i) {
        auto job = std::make_unique<Job>();
        job->raw.bytes.reserve(format.StoredBytes());
        if (plan.io_converts) {
            Reserve(job->work, format);
        }
        held.jobs.push_back(std::move(job));
    }
    // The threads' stacks, `extra`, and room for what a run allocates as it goes (lines,
    // messages, the output's buffers), must still be there beside the buffers: a plan that
    // leaves none would fail part way instead.
    const std::uint64_t beside = static_cast<std::uint64_t>(plan.workers + 1) * kThreadReservation + extra +
                                 std::max<std::uint64_t>(plan.bytes / 8, std::uint64_t{4} << 20);
    if (beside > std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();
    }
    std::unique_ptr<char[]> room(new char[static_cast<std::size_t>(beside)]);
    // Seen as used, so that the compiler keeps the allocation it would otherwise drop.
    asm volatile("" : : "r"(room.get()) : "memory");
    return held;
}

std::string FrameName(const FrameFormat& format) {
    return std::to_string(format.Width()) + "x" + std::to_string(format.Height());
}

/// The refusal of a plan that does not fit, with the largest frame of this layout and shape
/// that would. `extra` is what the first frame's hook takes, beside the plan.
Error NoRoomError(const FrameFormat& format, const PipelinePlan& plan, std::uint64_t budget, std::uint64_t extra) {
    const std::uint64_t stacks = 2 * static_cast<std::uint64_t>(kThreadReservation);
    std::string text = "a " + FrameName(format) + " frame needs " + Amount(plan.bytes + extra, true) +
                       " with one thread (the frame as read and written, its working samples, a scratch frame" +
                       (extra != 0 ? ", the preview" : "") + " and two thread stacks), more than the memory budget of " +
                       Amount(budget, false);
    const double pixels = static_cast<double>(format.Width()) * format.Height();
    if (budget > stacks && plan.bytes > stacks && pixels > 0) {
        const double scale =
            std::sqrt(static_cast<double>(budget - stacks) / static_cast<double>(plan.bytes + extra - stacks));
        const int w = static_cast<int>(format.Width() * scale), h = static_cast<int>(format.Height() * scale);
        if (w >= 1 && h >= 1) {
            text += "; frames of this layout up to about " + std::to_string(w) + "x" + std::to_string(h) + " fit";
        }
    }
    return Error(text + ": free memory, raise the limit on it, or filter smaller frames");
}

}  // namespace

Error ThreadStartError(int workers, int started, const std::system_error& e) {
    const int wanted = workers + 1;
    std::string text = "cannot start " + ThreadsWord(wanted) + " (" + std::to_string(workers) +
                       (workers == 1 ? " worker" : " workers") + " and a writer): " + e.code().message() + "; " +
                       (started == 0 ? "none" : std::to_string(started)) + " started";
    // --threads N takes N + 1 threads; half of those that started leaves room for the frames'
    // memory as well.
    const int hint = started / 2;
    if (hint >= 1 && hint < workers) {
        return Error(text + "; try --threads " + std::to_string(hint));
    }
    return Error(text + "; the system allows no more threads: free memory, or raise the limits on memory and "
                        "processes");
}

namespace {

/// The plan for the budget whose buffers could be allocated, and those buffers: where an
/// allocation fails (an address space cut into pieces too small), the next smaller plan.
/// Throws Error when none fits.
PipelinePlan HoldPlan(const PipelineOptions& options, const FrameFormat& format, HeldBuffers& held) {
    const std::uint64_t extra = options.first_frame ? options.first_frame_bytes : 0;
    std::uint64_t budget = options.memory_budget;
    for (;;) {
        // The hook's bytes come out of the budget; with no room left for them, none is.
        const std::uint64_t for_plan = budget == 0 ? 0 : budget > extra ? budget - extra : 1;
        const PipelinePlan plan = PlanPipeline(options.threads, options.frames_per_thread, format.WorkBytes(),
                                               format.StoredBytes(), for_plan, kThreadReservation);
        if (!plan.fits) {
            throw NoRoomError(format, plan, options.memory_budget, extra);
        }
        try {
            held = Allocate(plan, format, extra);
            return plan;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        held = HeldBuffers{};
        if (plan.workers == 1 && plan.frames_in_flight == 1) {
            const std::string within =
                options.memory_budget == 0 ? ""
                                           : ", though the memory budget is " + Amount(options.memory_budget, false) +
                                                 " (what is free is in pieces too small)";
            throw Error("cannot hold one " + FrameName(format) + " frame: " + Amount(plan.bytes + extra, true) +
                        " could not be allocated" + within + ": free memory, or filter smaller frames");
        }
        budget = plan.bytes + extra - 1;
    }
}

}  // namespace

PipelinePlan PlanPipeline(int threads, int frames_per_thread, std::size_t work_bytes, std::size_t stored_bytes,
                          std::uint64_t budget, std::size_t thread_bytes) {
    const int most = threads > 0 ? threads : 1;
    const int per = frames_per_thread > 0 ? frames_per_thread : 1;
    for (int workers = most; workers >= 1; --workers) {
        for (int frames = workers * per; frames >= workers; --frames) {
            const std::uint64_t bytes = PlanBytes(workers, frames, work_bytes, stored_bytes, thread_bytes);
            if (budget == 0 || bytes <= budget) {
                return {workers, frames, workers == 1, bytes, true};
            }
        }
    }
    return {1, 1, true, PlanBytes(1, 1, work_bytes, stored_bytes, thread_bytes), false};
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
    HeldBuffers held;
    stats.plan = HoldPlan(options, frame.format, held);
    const int threads = stats.plan.workers;
    const bool io_converts = stats.plan.io_converts;
    FrameQueue queue(stats.plan.frames_in_flight);
    stats.frame_buffers = static_cast<int>(held.jobs.size());
    queue.Stock(std::move(held.jobs));
    if (options.plan_ready) {
        options.plan_ready(stats.plan);
    }

    std::vector<Thread> workers;
    std::optional<Thread> writer_thread;
    auto join_all = [&] {
        for (Thread& t : workers) {
            t.Join();
        }
        if (writer_thread) {
            writer_thread->Join();
        }
    };
    workers.reserve(threads);
    try {
        for (int t = 0; t < threads; ++t) {
            WorkBuffers& buffers = held.workers[t];
            workers.emplace_back([&frame, io_converts, &queue, &buffers] { WorkFrames(frame, io_converts, queue, buffers); });
        }
        writer_thread.emplace([&] { WriteFrames(frame, io_converts, writer, options.progress, queue); });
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
