// Runs the filter over a stream: frames in parallel, written in their order, with a bounded
// number of frames between reading and writing so that memory stays flat on any length.
#pragma once

#include <functional>
#include <vector>

#include "cli/filter_host.h"
#include "cli/media.h"

namespace tav {

/// Called with the first frame before and after the pass (w x h, stride w), for the preview.
using FirstFrameHook = std::function<void(const std::vector<PIXEL_YC>& before, const std::vector<PIXEL_YC>& after)>;

/// Called after each frame is written, with the number written so far.
using ProgressHook = std::function<void(long long frames_written)>;

struct PipelineOptions {
    int threads = 1;
    /// Frames allowed between reading and writing, per thread.
    int frames_per_thread = 2;
    FirstFrameHook first_frame;
    ProgressHook progress;
};

struct PipelineStats {
    long long frames = 0;
    int peak_in_flight = 0;  ///< most frames held at once between reading and writing
    int frame_buffers = 0;   ///< raw frame buffers allocated over the whole run
};

/// Reads every frame, runs the filter on it and writes it; the first error, on any thread,
/// stops the run and is rethrown here.
PipelineStats RunPipeline(FrameReader& reader, FrameWriter& writer, const FilterHost& filter,
                          const PipelineOptions& options);

}  // namespace tav
