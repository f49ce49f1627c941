// Where each chroma plane sits against the luma, measured from the picture itself.
//
// Per plane and per axis: the displacement of the chroma content from the luma content, in
// luma pixels (positive right and down), with a confidence 0..1 that is low where the frames
// give nothing to measure on that axis. Planes are read through views with their own size,
// pitch and sample step, so interleaved working frames, planar layouts, subsampled chroma and
// single fields (every other row) all fit.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tav::estimate {

/// Signed 16-bit samples of one plane, neutral chroma at 0.
struct PlaneView {
    const short* data = nullptr;  ///< the first sample of the first row
    int width = 0;
    int height = 0;
    std::ptrdiff_t pitch = 0;  ///< samples from one row to the next
    int step = 1;              ///< samples from one pixel to the next (3 in interleaved YCbCr)
};

/// The rows of one field: parity 0 the top field (rows 0, 2, ...), 1 the bottom one.
PlaneView FieldOf(const PlaneView& frame, int parity);

/// How a chroma grid lies on the luma's: one chroma sample per sub_x by sub_y luma pixels,
/// its centre site_x, site_y luma pixels right and down of the centre of its block.
struct ChromaGrid {
    int sub_x = 1;
    int sub_y = 1;
    double site_x = 0;
    double site_y = 0;
};

struct AxisEstimate {
    double shift = 0;       ///< luma pixels (field lines when estimating a field)
    /// 0..1: the share of estimates like this one that land within a quarter pixel of the
    /// truth (calibrated on photographs; see ConfidenceOf in estimate/combine.h)
    double confidence = 0;
    double error = 0;  ///< standard error of the shift, pixels; large when nothing was seen
    /// 0..1: the share of estimates like this one that are more than 1 pixel off, a match
    /// to the wrong place rather than an imprecise one
    double miss = 1;
    double score = 0;    ///< the uncalibrated measure both of the above are mapped from
    double windows = 0;  ///< independent windows behind the shift (repeats of each other counted once)
    double rival = 0;    ///< 0..1: how nearly another place matched as well in the coarse search
};

struct PlaneEstimate {
    AxisEstimate h, v;
};

struct Result {
    PlaneEstimate cb, cr;
    int frames = 0;  ///< frames added
};

/// The correction in quarter pixels that undoes a shift, within -128..128.
int CorrectionOf(double shift);

/// What one frame showed, measured and not yet pooled.
class FrameEvidence {
public:
    FrameEvidence();
    ~FrameEvidence();
    FrameEvidence(FrameEvidence&&) noexcept;
    FrameEvidence& operator=(FrameEvidence&&) noexcept;
    FrameEvidence(const FrameEvidence&) = delete;
    FrameEvidence& operator=(const FrameEvidence&) = delete;

    /// What pooling it adds to the estimator's EvidenceBytes.
    std::size_t Bytes() const;

    struct Data;

private:
    friend class Estimator;
    std::unique_ptr<Data> data_;
};

/// Storage for the pictures a measure makes and drops, kept from one frame to the next: fresh
/// pages for each cost more than the arithmetic on them. One per thread that measures.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    struct Kept;

private:
    friend class Estimator;
    std::unique_ptr<Kept> kept_;
};

/// Gathers evidence frame by frame; each frame counts by how much it shows.
class Estimator {
public:
    explicit Estimator(ChromaGrid grid = {});
    ~Estimator();
    Estimator(const Estimator&) = delete;
    Estimator& operator=(const Estimator&) = delete;

    /// Adds one frame (or one field). Chroma views are on the grid given at construction; a
    /// frame whose planes do not match it is refused with std::invalid_argument. The same as
    /// Pool(Measure(y, cb, cr)).
    void AddFrame(const PlaneView& y, const PlaneView& cb, const PlaneView& cr);

    /// Measures one frame without pooling it; refuses planes off the grid as AddFrame does.
    /// It reads nothing of the estimator but the luma's blur, which the first frame pooled that
    /// shows enough chooses: once Settled(), frames can be measured on several threads at once
    /// (each with a workspace of its own, or none) while others are pooled.
    FrameEvidence Measure(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, Workspace* workspace = nullptr) const;

    /// Pools a frame's evidence; frames pooled in the same order give the same result as
    /// AddFrame bit for bit, however they were measured. Evidence measured before the blur
    /// was chosen, pooled after, no longer fits and is refused with std::logic_error.
    void Pool(FrameEvidence&& evidence);

    /// Whether the luma's blur is chosen, so that what frames pooled from now on show no longer
    /// changes how the next ones are measured.
    bool Settled() const;

    Result Get() const;

    /// The most memory the evidence pooled so far can take, Get's working copies included:
    /// what a caller held to a memory budget counts before adding another frame.
    std::size_t EvidenceBytes() const;

    struct State;

private:
    ChromaGrid grid_;
    State* state_;
};

}  // namespace tav::estimate
