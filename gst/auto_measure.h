// The measuring beside the pass: frames handed over by the streaming thread into a short queue
// (dropped while it is full, so the pass never waits for a measurement), pooled by the
// estimator on a thread of its own, and a result handed back every `frames` frames pooled.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "estimate/estimate.h"

namespace tav::gst {

/// One frame's planes in the working range, as the measuring thread takes them.
struct WorkingPlanes {
    std::vector<short> y, cb, cr;
    int w = 0, h = 0, cw = 0, ch = 0;
    bool by_fields = false;
    int shot = 0;  ///< which shot of the stream the frame is in, as the caller counts them
};

/// What a pool of frames gave: the whole frame's estimate, or each field's (by_fields).
struct Measured {
    bool by_fields = false;
    estimate::Result field[2];  ///< [0] the frame, or the top field
    int shot = 0;               ///< the shot its frames are all in
};

class AutoMeasure {
public:
    /// done is called on the measuring thread with each pool's result.
    explicit AutoMeasure(std::function<void(const Measured&)> done);
    ~AutoMeasure();
    AutoMeasure(const AutoMeasure&) = delete;
    AutoMeasure& operator=(const AutoMeasure&) = delete;

    /// Starts a new pool of `frames` frames on this grid; anything pooled so far is dropped.
    void Restart(const estimate::ChromaGrid& grid, int frames);
    /// Stops measuring until the next Restart.
    void Stop();
    /// A cut: the frames before it, pooled or waiting, leave the pool, and the next frame
    /// offered starts a new one on the same grid (a pool never spans two shots).
    void Cut();
    /// Whether frames are being measured (between Restart and Stop).
    bool Active();

    /// The frame's planes, if the queue has room: fill() writes them into a free slot. Returns
    /// at once either way; false when the frame was not taken.
    bool Offer(const std::function<void(WorkingPlanes&)>& fill);

    /// At the end of a stream: waits until the frame handed over last has been measured, and
    /// hands back the result of the pool so far, if it holds any frame.
    void Finish();

    /// Frames measured into the pool under way.
    int Pooled();

private:
    void Run();
    /// The pool's result; the pool is emptied.
    static Measured Close(std::unique_ptr<estimate::Estimator> (&pool)[2], bool by_fields, int shot);
    void Recycle();  ///< with the lock held

    std::function<void(const Measured&)> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool active_ = false;
    bool quit_ = false;
    static constexpr std::size_t kQueue = 4;
    bool busy_ = false;     ///< the thread is measuring a frame
    bool finish_ = false;   ///< the pool is to be closed as it stands
    unsigned generation_ = 0;
    estimate::ChromaGrid grid_;
    int frames_ = 0;
    int pooled_ = 0;
    std::deque<WorkingPlanes> queue_;  ///< frames waiting, oldest first
    std::vector<WorkingPlanes> spare_;  ///< slots measured, their buffers kept for reuse
    std::thread thread_;
};

}  // namespace tav::gst
