#include "gst/auto_measure.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tav::gst {

AutoMeasure::AutoMeasure(std::function<void(const Measured&)> done)
    : done_(std::move(done)), thread_([this] { Run(); }) {}

AutoMeasure::~AutoMeasure() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AutoMeasure::Restart(const estimate::ChromaGrid& grid, int frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    grid_ = grid;
    frames_ = std::max(frames, 1);
    active_ = true;
    Recycle();
    pooled_ = 0;
    ++generation_;
}

void AutoMeasure::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    Recycle();
    ++generation_;
}

void AutoMeasure::Cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    Recycle();
    pooled_ = 0;
    ++generation_;
}

bool AutoMeasure::Active() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void AutoMeasure::Recycle() {
    while (!queue_.empty()) {
        spare_.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

bool AutoMeasure::Offer(const std::function<void(WorkingPlanes&)>& fill) {
    // The measuring thread holds the lock only to hand frames and results over, never while
    // it measures. A frame arriving while one already waits goes unmeasured.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!active_ || queue_.size() >= kQueue) {
        return false;
    }
    WorkingPlanes slot;
    if (!spare_.empty()) {
        slot = std::move(spare_.back());
        spare_.pop_back();
    }
    fill(slot);
    queue_.push_back(std::move(slot));
    lock.unlock();
    wake_.notify_one();
    return true;
}

void AutoMeasure::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (!active_ || pooled_ == 0) {
        return;
    }
    finish_ = true;
    wake_.notify_one();
    idle_.wait(lock, [this] { return !finish_; });
}

int AutoMeasure::Pooled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pooled_;
}

Measured AutoMeasure::Close(std::unique_ptr<estimate::Estimator> (&pool)[2], bool by_fields, int shot) {
    Measured m;
    m.by_fields = by_fields;
    m.shot = shot;
    for (int f = 0; f < (by_fields ? 2 : 1); ++f) {
        m.field[f] = pool[f]->Get();
        pool[f].reset();
    }
    return m;
}

void AutoMeasure::Run() {
    std::unique_ptr<estimate::Estimator> pool[2];
    unsigned generation = 0;
    bool by_fields = false;
    int shot = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty() || finish_; });
        if (quit_) {
            return;
        }
        if (finish_ && queue_.empty()) {
            if (generation == generation_ && pooled_ > 0 && pool[0]) {
                pooled_ = 0;
                busy_ = true;
                lock.unlock();
                const Measured m = Close(pool, by_fields, shot);
                done_(m);
                lock.lock();
                busy_ = false;
            }
            finish_ = false;
            idle_.notify_all();
            continue;
        }
        if (generation != generation_ || (pool[0] && by_fields != queue_.front().by_fields)) {
            pool[0].reset();
            pool[1].reset();
            generation = generation_;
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
        if (added && generation == generation_) {
            ++pooled_;
            if (pooled_ >= frames) {
                pooled_ = 0;
                // Still busy meanwhile: Finish() returns once the result has been handed back.
                // The pool is closed without the lock, which the streaming thread takes for
                // every frame it offers: over a pool of 60 frames the estimate takes a tenth
                // of a second or more, and the pass is not to wait for it.
                lock.unlock();
                const Measured m = Close(pool, by_fields, shot);
                lock.lock();
                // A cut or a restart meanwhile: the pool's shot is over, and its offsets would
                // only be put in force over the next one.
                if (generation == generation_) {
                    lock.unlock();
                    done_(m);
                    lock.lock();
                }
            }
        }
        spare_.push_back(std::move(frame));
        busy_ = false;
        idle_.notify_all();
    }
}

}  // namespace tav::gst
