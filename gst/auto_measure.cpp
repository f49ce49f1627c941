#include "gst/auto_measure.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tav::gst {

/// Everything the measuring thread touches. The thread holds it as long as it runs, so that
/// an AutoMeasure destroyed from within done (on that thread) leaves nothing freed under it.
struct AutoMeasure::Core {
    explicit Core(std::function<bool(const Measured&)> done) : done_(std::move(done)) {}

    void Run();
    /// The pool's result; the pool is emptied.
    Measured Close(std::unique_ptr<estimate::Estimator> (&pool)[2], bool by_fields, int shot, unsigned generation);
    void Recycle();  ///< with the lock held
    void NewGeneration() { generation_->store(generation_->load() + 1); }  ///< with the lock held
    unsigned Generation() const { return generation_->load(); }
    /// Hands a pool's result to done, without the lock; with it held again after, stops the
    /// measuring if done says so and no Restart has come meanwhile.
    void Hand(std::unique_lock<std::mutex>& lock, const Measured& m);

    std::function<bool(const Measured&)> done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool active_ = false;
    bool quit_ = false;
    static constexpr std::size_t kQueue = 4;
    bool busy_ = false;         ///< the thread is measuring a frame
    bool finish_ = false;       ///< the pool is to be closed as it stands
    bool interrupted_ = false;  ///< Finish() is not to wait
    bool cut_close_ = false;    ///< the pool of generation cut_from_ is to be closed as it stands
    unsigned cut_from_ = 0;
    /// Bumped by every Restart, Stop and Cut; read by Measured::Current() without the lock.
    std::shared_ptr<std::atomic<unsigned>> generation_ = std::make_shared<std::atomic<unsigned>>(0);
    unsigned restarts_ = 0;  ///< bumped by every Restart
    estimate::ChromaGrid grid_;
    int frames_ = 0;
    int pooled_ = 0;
    std::deque<WorkingPlanes> queue_;   ///< frames waiting, oldest first
    std::vector<WorkingPlanes> spare_;  ///< slots measured, their buffers kept for reuse
};

AutoMeasure::AutoMeasure(std::function<bool(const Measured&)> done)
    : core_(std::make_shared<Core>(std::move(done))), thread_([core = core_] { core->Run(); }) {}

AutoMeasure::~AutoMeasure() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex_);
        core_->quit_ = true;
    }
    core_->wake_.notify_all();
    // From within done the thread cannot join itself: it sees quit_ once done returns, and ends,
    // releasing the core last.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void AutoMeasure::Restart(const estimate::ChromaGrid& grid, int frames) {
    Core& c = *core_;
    std::lock_guard<std::mutex> lock(c.mutex_);
    c.grid_ = grid;
    c.frames_ = std::max(frames, 1);
    c.active_ = true;
    c.interrupted_ = false;
    c.cut_close_ = false;
    ++c.restarts_;
    c.Recycle();
    c.pooled_ = 0;
    c.NewGeneration();
}

void AutoMeasure::Stop() {
    Core& c = *core_;
    std::lock_guard<std::mutex> lock(c.mutex_);
    c.active_ = false;
    c.cut_close_ = false;
    c.Recycle();
    c.NewGeneration();
}

void AutoMeasure::Cut(int keep) {
    Core& c = *core_;
    {
        std::lock_guard<std::mutex> lock(c.mutex_);
        if (keep > 0 && c.pooled_ >= keep) {
            c.cut_close_ = true;
            c.cut_from_ = c.Generation();
        }
        c.Recycle();
        c.pooled_ = 0;
        c.NewGeneration();
    }
    c.wake_.notify_one();
}

bool AutoMeasure::Active() {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->active_;
}

void AutoMeasure::Core::Recycle() {
    while (!queue_.empty()) {
        spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

bool AutoMeasure::Offer(const std::function<void(WorkingPlanes&)>& fill) {
    // The measuring thread holds the lock only to hand frames and results over, never while
    // it measures. A frame arriving while one already waits goes unmeasured.
    Core& c = *core_;
    std::unique_lock<std::mutex> lock(c.mutex_);
    if (!c.active_ || c.queue_.size() >= Core::kQueue) {
        return false;
    }
    WorkingPlanes slot;
    if (!c.spare_.empty()) {
        slot = std::move(c.spare_.back());
        c.spare_.pop_back();
    }
    fill(slot);
    c.queue_.push_back(std::move(slot));
    lock.unlock();
    c.wake_.notify_one();
    return true;
}

void AutoMeasure::Finish() {
    Core& c = *core_;
    std::unique_lock<std::mutex> lock(c.mutex_);
    c.idle_.wait(lock, [&c] { return c.interrupted_ || (c.queue_.empty() && !c.busy_ && !c.cut_close_); });
    if (c.interrupted_ || !c.active_ || c.pooled_ == 0) {
        return;
    }
    c.finish_ = true;
    c.wake_.notify_one();
    c.idle_.wait(lock, [&c] { return c.interrupted_ || !c.finish_; });
}

void AutoMeasure::Interrupt() {
    Core& c = *core_;
    {
        std::lock_guard<std::mutex> lock(c.mutex_);
        c.interrupted_ = true;
    }
    c.idle_.notify_all();
}

int AutoMeasure::Pooled() {
    std::lock_guard<std::mutex> lock(core_->mutex_);
    return core_->pooled_;
}

Measured AutoMeasure::Core::Close(std::unique_ptr<estimate::Estimator> (&pool)[2], bool by_fields, int shot,
                                  unsigned generation) {
    Measured m;
    m.by_fields = by_fields;
    m.shot = shot;
    m.latest = generation_;
    m.generation = generation;
    for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
        m.field[f] = pool[f]->Get();
        pool[f].reset();
    }
    return m;
}

void AutoMeasure::Core::Hand(std::unique_lock<std::mutex>& lock, const Measured& m) {
    // A cut meanwhile does not undo a stop (done has already taken the result); a restart does.
    const unsigned restarts = restarts_;
    lock.unlock();
    const bool go_on = done_(m);
    lock.lock();
    if (!go_on && restarts == restarts_) {
        active_ = false;
        Recycle();
        NewGeneration();
    }
}

void AutoMeasure::Core::Run() {
    std::unique_ptr<estimate::Estimator> pool[2];
    unsigned generation = Generation();
    bool by_fields = false;
    int shot = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty() || finish_ || cut_close_; });
        if (quit_) {
            return;
        }
        if (cut_close_) {
            // The frame measured when the cut came is in the pool too: it was before the cut.
            cut_close_ = false;
            if (generation == cut_from_ && pool[0]) {
                busy_ = true;
                lock.unlock();
                Measured m = Close(pool, by_fields, shot, cut_from_ + 1);
                m.cut = true;
                lock.lock();
                Hand(lock, m);
                busy_ = false;
            }
            pool[0].reset();
            pool[1].reset();
            idle_.notify_all();
            continue;
        }
        if (finish_ && queue_.empty()) {
            if (generation == Generation() && pooled_ > 0 && pool[0]) {
                pooled_ = 0;
                busy_ = true;
                lock.unlock();
                const Measured m = Close(pool, by_fields, shot, generation);
                lock.lock();
                Hand(lock, m);
                busy_ = false;
            }
            finish_ = false;
            idle_.notify_all();
            continue;
        }
        if (generation != Generation() || (pool[0] && by_fields != queue_.front().by_fields)) {
            // A pool holds frames of one kind: one turning from whole frames to fields (or back)
            // in a mixed stream starts it anew, its count too.
            pool[0].reset();
            pool[1].reset();
            pooled_ = 0;
            generation = Generation();
        }
        WorkingPlanes frame = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        by_fields = frame.by_fields;
        shot = frame.shot;
        const estimate::ChromaGrid grid = grid_;
        const int frames = frames_;
        lock.unlock();

        bool added = true;
        try {
            const estimate::PlaneView y{frame.y.data(), frame.w, frame.h, frame.w, 1};
            const estimate::PlaneView cb{frame.cb.data(), frame.cw, frame.ch, frame.cw, 1};
            const estimate::PlaneView cr{frame.cr.data(), frame.cw, frame.ch, frame.cw, 1};
            for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
                if (!pool[f]) {
                    pool[f] = std::make_unique<estimate::Estimator>(grid);
                }
                if (!by_fields) {
                    pool[f]->AddFrame(y, cb, cr);
                    continue;
                }
                estimate::PlaneView fl = estimate::FieldOf(y, f), fcb = estimate::FieldOf(cb, f),
                                    fcr = estimate::FieldOf(cr, f);
                // A field of an odd number of chroma rows can hold one luma row too many or too
                // few for its chroma; the rows both have are measured.
                fl.height = std::min(fl.height, fcb.height * grid.sub_y);
                fcb.height = fcr.height = std::min(fcb.height, (fl.height + grid.sub_y - 1) / grid.sub_y);
                if (fl.height > 0 && fcb.height > 0) {
                    pool[f]->AddFrame(fl, fcb, fcr);
                }
            }
        } catch (const std::exception&) {
            added = false;  // a frame the estimator cannot take (too small): not counted
        }

        lock.lock();
        if (added && generation == Generation()) {
            ++pooled_;
            if (pooled_ >= frames) {
                pooled_ = 0;
                // Still busy meanwhile: Finish() returns once the result has been handed back.
                // The pool is closed without the lock, which the streaming thread takes for
                // every frame it offers: over a pool of 60 frames the estimate takes a tenth
                // of a second or more, and the pass is not to wait for it.
                lock.unlock();
                const Measured m = Close(pool, by_fields, shot, generation);
                lock.lock();
                // A cut or a restart meanwhile: the pool's shot is over, and its offsets would
                // only be put in force over the next one.
                if (generation == Generation()) {
                    Hand(lock, m);
                }
            }
        }
        spare_.push_back(std::move(frame));
        busy_ = false;
        idle_.notify_all();
    }
}

}  // namespace tav::gst
