#include "cli/pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {

namespace {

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

}  // namespace

PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options) {
    const Frame frame{reader.Format(), filter, reader.FrameCount().value_or(0), options.first_frame};
    PipelineStats stats;

    // Reading and writing run on threads of their own beside the workers. With a single
    // worker they also convert between stored and working samples, so that the worker does
    // nothing but the pass; with more, the workers convert, and the reading and writing
    // threads, which are one each, do not become the bottleneck.
    const int threads = options.threads > 0 ? options.threads : 1;
    const bool io_converts = threads == 1;
    const int limit = threads * (options.frames_per_thread > 0 ? options.frames_per_thread : 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Job>> todo;     // read, waiting for a worker
    std::map<long long, std::unique_ptr<Job>> done;  // processed, waiting for the writer
    std::vector<std::unique_ptr<Job>> spare;   // written, storage kept for reuse
    int in_flight = 0;
    bool input_ended = false;
    long long frames_read = 0;
    std::exception_ptr failure;

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
            failure = e;
        }
        changed.notify_all();
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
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
        });
    }

    std::thread writer_thread([&] {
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
    });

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
        fail(std::current_exception());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        input_ended = true;
        changed.notify_all();
    }
    for (std::thread& t : workers) {
        t.join();
    }
    writer_thread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    writer.Finish();
    stats.frames = frames_read;
    return stats;
}

}  // namespace tav
