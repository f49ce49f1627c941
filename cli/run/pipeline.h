// Runs the filter over a stream: frames in parallel, written in their order, with a bounded
// number of frames between reading and writing so that memory stays flat on any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>
#include <vector>

#include "cli/run/filter_host.h"
#include "cli/run/frame_pass.h"
#include "cli/io/media.h"

namespace tav {

/// Called with the first frame before and after the pass (w x h, stride w), and whether it was
/// moved field by field, for the preview.
using FirstFrameHook =
    std::function<void(const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after, bool fields)>;

/// Called after each frame is written, with the number written so far.
using ProgressHook = std::function<void(long long frames_written)>;

struct PipelinePlan;

/// Called once the run holds the buffers of its plan, before the first frame is read.
using PlanHook = std::function<void(const PipelinePlan& plan)>;

struct PipelineOptions {
    int threads = 1;
    /// Frames allowed between reading and writing, per thread.
    int frames_per_thread = 2;
    /// Bytes the frames of a run may take; 0: no cap beyond the thread count.
    std::uint64_t memory_budget = 0;
    FirstFrameHook first_frame;
    /// What `first_frame` allocates while it runs, counted beside the frames.
    std::uint64_t first_frame_bytes = 0;
    ProgressHook progress;
    PlanHook plan_ready;
};

/// How many workers run and how many frames they may hold at once, and what that takes.
struct PipelinePlan {
    int workers = 1;
    int frames_in_flight = 1;
    bool io_converts = true;  ///< the reading and writing threads convert (a single worker)
    std::uint64_t bytes = 0;  ///< frame and work buffers and thread stacks at the most
    bool fits = true;         ///< false: even one worker and one frame exceed the budget
};

struct PipelineStats {
    long long frames = 0;
    int peak_in_flight = 0;  ///< most frames held at once between reading and writing
    int frame_buffers = 0;   ///< raw frame buffers allocated over the whole run
    PipelinePlan plan;       ///< the workers and frames in flight the run was given
};

/// The most workers, then the most frames in flight (at least one a worker, at most
/// `frames_per_thread` a worker), whose buffers fit the budget; one worker and one frame,
/// marked as not fitting, when nothing fits. `work_bytes` is a working frame's size,
/// `stored_bytes` a frame as read and written, `thread_bytes` what each thread (the workers
/// and the writer) reserves for its stack.
PipelinePlan PlanPipeline(int threads, int frames_per_thread, std::size_t work_bytes, std::size_t stored_bytes,
                          std::uint64_t budget, std::size_t thread_bytes = 0);

/// Why `workers` workers and their writer could not all start, `started` of those threads
/// having started, and what to try.
Error ThreadStartError(int workers, int started, const std::system_error& e);

/// Reads every frame, runs the filter on it and writes it. The first error in the pass or in
/// writing, on any thread, stops the run and is rethrown here. An error in reading (a stream
/// cut short) ends the input instead: every frame read whole is still processed and written,
/// then the error is rethrown, whatever the number of threads. Every buffer of the plan is
/// allocated before the first frame is read, with a smaller plan where the memory is not
/// there; throws Error, having read nothing, when not even one frame can be held, and when
/// the threads cannot be started.
PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FramePass& pass,
                          const PipelineOptions& options);

/// The same with the filter run over whole frames.
PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options);

}  // namespace tav
