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
std::uint64_t PlanBytes(int workers, int frames, std::uint64_t pixels, std::uint64_t stored) {
    const std::uint64_t work = pixels * sizeof(PIXEL_YC);
    if (workers == 1) {
        return work + static_cast<std::uint64_t>(frames) * (stored + work);
    }
    return static_cast<std::uint64_t>(workers) * 2 * work + static_cast<std::uint64_t>(frames) * stored;
}

/// A frame between reading and writing: its stored bytes and, when the reading and writing
/// threads convert, its working samples.
struct Job {
    RawFrame raw;
    std::vector<PIXEL_YC> work;
};

/// A worker's two frame buffers, kept across frames.
struct WorkBuffers {
    std::vector<PIXEL_YC> edit;
    std::vector<PIXEL_YC> temp;
};

struct Frame {
    const FrameFormat& format;
    const FilterHost& filter;
    long long frame_count;
    const FirstFrameHook& first_frame;
    std::size_t Pixels() const { return static_cast<std::size_t>(format.Width()) * format.Height(); }
};

/// Runs the pass on `edit` (decoded), using `temp` as the work frame; returns the result.
const PIXEL_YC* RunPass(const Frame& f, long long index, std::vector<PIXEL_YC>& edit, std::vector<PIXEL_YC>& temp) {
    const int w = f.format.Width(), h = f.format.Height();
    temp.resize(f.Pixels());
    std::vector<PIXEL_YC> before;
    if (index == 0 && f.first_frame) {
        before = edit;
    }
    const PIXEL_YC* result = f.filter.Process(edit.data(), temp.data(), w, h, w, index, f.frame_count);
    if (index == 0 && f.first_frame) {
        f.first_frame(before, std::vector<PIXEL_YC>(result, result + f.Pixels()));
    }
    return result;
}

/// The whole of one frame on a worker: decode, pass, encode back into the stored bytes.
void ProcessFrame(const Frame& f, RawFrame& raw, WorkBuffers& buffers) {
    buffers.edit.resize(f.Pixels());
    f.format.Decode(raw, buffers.edit.data(), f.format.Width());
    const PIXEL_YC* result = RunPass(f, raw.index, buffers.edit, buffers.temp);
    f.format.Encode(result, f.format.Width(), raw);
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

PipelinePlan PlanPipeline(int threads, int frames_per_thread, std::size_t pixels, std::size_t stored_bytes,
                          std::uint64_t budget) {
    const int most = threads > 0 ? threads : 1;
    const int per = frames_per_thread > 0 ? frames_per_thread : 1;
    for (int workers = most; workers >= 1; --workers) {
        for (int frames = workers * per; frames >= workers; --frames) {
            const std::uint64_t bytes = PlanBytes(workers, frames, pixels, stored_bytes);
            if (budget == 0 || bytes <= budget) {
                return {workers, frames, workers == 1, bytes};
            }
        }
    }
    return {1, 1, true, PlanBytes(1, 1, pixels, stored_bytes)};
}

PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options) {
    const Frame frame{reader.Format(), filter, reader.FrameCount().value_or(0), options.first_frame};
    PipelineStats stats;

    // Reading and writing run on threads of their own beside the workers. With a single
    // worker they also convert between stored and working samples, so that the worker does
    // nothing but the pass; with more, the workers convert, and the reading and writing
    // threads, which are one each, do not become the bottleneck.
    stats.plan = PlanPipeline(options.threads, options.frames_per_thread, frame.Pixels(),
                              frame.format.StoredBytes(), options.memory_budget);
    const int threads = stats.plan.workers;
    const bool io_converts = stats.plan.io_converts;
    const int limit = stats.plan.frames_in_flight;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Job>> todo;     // read, waiting for a worker
    std::map<long long, std::unique_ptr<Job>> done;  // processed, waiting for the writer
    std::vector<std::unique_ptr<Job>> spare;   // written, storage kept for reuse
    int in_flight = 0;
    bool input_ended = false;
    long long frames_read = 0;
    std::exception_ptr failure;       // stops every thread at once
    std::exception_ptr read_failure;  // ends the input; what was read whole still goes out

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
            failure = e;
        }
        changed.notify_all();
    };

    auto work = [&] {
        WorkBuffers buffers;
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return failure || !todo.empty() || input_ended; });
                if (failure || todo.empty()) {
                    return;
                }
                job = std::move(todo.front());
                todo.pop_front();
            }
            try {
                if (io_converts) {
                    const PIXEL_YC* result = RunPass(frame, job->raw.index, job->work, buffers.temp);
                    if (result == buffers.temp.data()) {
                        std::swap(job->work, buffers.temp);
                    }
                } else {
                    ProcessFrame(frame, job->raw, buffers);
                }
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            const long long index = job->raw.index;
            done.emplace(index, std::move(job));
            changed.notify_all();
        }
    };

    auto write = [&] {
        long long next = 0;
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] {
                    return failure || done.count(next) != 0 || (input_ended && next == frames_read);
                });
                if (failure || done.count(next) == 0) {
                    return;
                }
                job = std::move(done[next]);
                done.erase(next);
            }
            try {
                if (io_converts) {
                    frame.format.Encode(job->work.data(), frame.format.Width(), job->raw);
                }
                writer.Write(job->raw);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            ++next;
            if (options.progress) {
                options.progress(next);
            }
            std::lock_guard<std::mutex> lock(mutex);
            spare.push_back(std::move(job));
            --in_flight;
            changed.notify_all();
        }
    };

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
            workers.emplace_back(work);
        }
        writer_thread = std::thread(write);
    } catch (const std::system_error& e) {
        fail(std::make_exception_ptr(e));
        join_all();
        throw ThreadStartError(threads, static_cast<int>(workers.size()), e);
    }

    try {
        for (;;) {
            std::unique_ptr<Job> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return failure || in_flight < limit; });
                if (failure) {
                    break;
                }
                if (!spare.empty()) {
                    job = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!job) {
                job = std::make_unique<Job>();
                ++stats.frame_buffers;
            }
            if (!reader.Read(job->raw)) {
                break;
            }
            if (io_converts) {
                job->work.resize(frame.Pixels());
                frame.format.Decode(job->raw, job->work.data(), frame.format.Width());
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++in_flight;
            ++frames_read;
            stats.peak_in_flight = std::max(stats.peak_in_flight, in_flight);
            todo.push_back(std::move(job));
            changed.notify_all();
        }
    } catch (...) {
        read_failure = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        input_ended = true;
        changed.notify_all();
    }
    join_all();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (read_failure) {
        std::rethrow_exception(read_failure);
    }
    writer.Finish();
    stats.frames = frames_read;
    return stats;
}

}  // namespace tav
