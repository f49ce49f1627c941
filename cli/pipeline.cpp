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

/// A worker's two frame buffers, kept across frames.
struct WorkBuffers {
    std::vector<PIXEL_YC> edit;
    std::vector<PIXEL_YC> temp;
};

void ProcessFrame(const FrameFormat& format, const FilterHost& filter, long long frame_count, RawFrame& raw,
                  WorkBuffers& buffers, const FirstFrameHook& first_frame) {
    const int w = format.Width(), h = format.Height();
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    buffers.edit.resize(pixels);
    buffers.temp.resize(pixels);
    format.Decode(raw, buffers.edit.data(), w);
    std::vector<PIXEL_YC> before;
    if (raw.index == 0 && first_frame) {
        before = buffers.edit;
    }
    const PIXEL_YC* result =
        filter.Process(buffers.edit.data(), buffers.temp.data(), w, h, w, raw.index, frame_count);
    format.Encode(result, w, raw);
    if (raw.index == 0 && first_frame) {
        first_frame(before, std::vector<PIXEL_YC>(result, result + pixels));
    }
}

}  // namespace

PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options) {
    const FrameFormat& format = reader.Format();
    const long long frame_count = reader.FrameCount().value_or(0);
    PipelineStats stats;

    // Even with one worker, reading and writing run on threads of their own, beside it.
    const int threads = options.threads > 0 ? options.threads : 1;
    const int limit = threads * (options.frames_per_thread > 0 ? options.frames_per_thread : 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<RawFrame>> todo;     // read, waiting for a worker
    std::map<long long, std::unique_ptr<RawFrame>> done;  // processed, waiting for the writer
    std::vector<std::unique_ptr<RawFrame>> spare;   // written, storage kept for reuse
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
                std::unique_ptr<RawFrame> job;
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
                    ProcessFrame(format, filter, frame_count, *job, buffers, options.first_frame);
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                const long long index = job->index;
                done.emplace(index, std::move(job));
                changed.notify_all();
            }
        });
    }

    std::thread writer_thread([&] {
        long long next = 0;
        for (;;) {
            std::unique_ptr<RawFrame> job;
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
                writer.Write(*job);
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
            std::unique_ptr<RawFrame> job;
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
                job = std::make_unique<RawFrame>();
                ++stats.frame_buffers;
            }
            if (!reader.Read(*job)) {
                break;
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
