// The measuring beside the pass: frames handed over by the streaming thread into a short queue
// (dropped while it is full, so the pass never waits for a measurement), pooled by the
// estimator on a thread of its own, and a result handed back every `frames` frames pooled.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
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
    bool cut = false;           ///< closed by a Cut, over what was measured of the shot it ended

    /// Whether no Restart, Stop or Cut has come since the pool's frames were taken: a caller
    /// that makes those under a lock of its own and checks this under the same lock never puts
    /// a result in force over what it asked for since. Safe after the AutoMeasure has gone.
    bool Current() const { return latest != nullptr && latest->load() == generation; }

    std::shared_ptr<const std::atomic<unsigned>> latest;
    unsigned generation = 0;
};

class AutoMeasure {
public:
    /// done is called on the measuring thread with each pool's result, and returns whether the
    /// measuring goes on (false: it stops, as by Stop(), unless restarted meanwhile). It may
    /// destroy this AutoMeasure (an application stopping the stream from a message it posts):
    /// the thread then ends once done returns, without calling it again.
    explicit AutoMeasure(std::function<bool(const Measured&)> done);
    /// Joins the measuring thread; from that thread itself (within done), leaves it to end.
    ~AutoMeasure();
    AutoMeasure(const AutoMeasure&) = delete;
    AutoMeasure& operator=(const AutoMeasure&) = delete;

    /// Starts a new pool of `frames` frames on this grid; anything pooled so far is dropped.
    void Restart(const estimate::ChromaGrid& grid, int frames);
    /// Stops measuring until the next Restart.
    void Stop();
    /// A cut: the frames before it, pooled or waiting, leave the pool, and the next frame
    /// offered starts a new one on the same grid (a pool never spans two shots). A pool that
    /// holds `keep` frames measured or more (keep > 0) is first closed as it stands, and its
    /// result handed to done with `cut` set; it is current as the new pool is.
    void Cut(int keep = 0);
    /// Whether frames are being measured (between Restart and Stop).
    bool Active();

    /// The frame's planes, if the queue has room: fill() writes them into a free slot. Returns
    /// at once either way; false when the frame was not taken.
    bool Offer(const std::function<void(WorkingPlanes&)>& fill);

    /// At the end of a stream: waits until the frame handed over last has been measured, and
    /// hands back the result of the pool so far, if it holds any frame.
    void Finish();
    /// A Finish() waiting, now or later, returns at once (until the next Restart): the stream
    /// is being stopped, perhaps from within done, which is then not to be waited for.
    void Interrupt();

    /// Frames measured into the pool under way.
    int Pooled();

private:
    struct Core;
    std::shared_ptr<Core> core_;  ///< shared with the thread, which may outlive this object
    std::thread thread_;
};

}  // namespace tav::gst
