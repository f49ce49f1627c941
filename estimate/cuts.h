// Where a clip cuts from one shot to the next: each frame's luma reduced to a coarse grid of
// block means, and a cut wherever the grid changes far more than it has been changing within
// the shot. Edited tapes join sources whose chroma sits differently, so each shot is measured
// apart; the test is cheap enough to run on every frame of a clip.
#pragma once

#include <cstddef>
#include <vector>

namespace tav::estimate {

/// Luma samples as stored or as worked on: 8-bit or 16-bit, unsigned or signed.
struct LumaView {
    enum class Kind { U8, U16, S16 };
    const void* data = nullptr;  ///< the first sample of the first row
    Kind kind = Kind::U8;
    int width = 0;
    int height = 0;
    std::ptrdiff_t pitch = 0;  ///< samples from one row to the next
    int step = 1;              ///< samples from one pixel to the next
    int white = 255;           ///< the sample value of full scale, for the grid's units
};

/// Cells of the reduced luma along each axis.
constexpr int kCutGrid = 16;
/// The least mean change of the cells, in full scales, that can be a cut. A cut between
/// unrelated pictures changes them by 0.15 to 0.25; a pan of a quarter of a cell a frame, a
/// cross-fade's step or grain stays near 0.05 and under.
constexpr double kCutFloor = 0.08;
/// How many times the shot's usual change (the median of its recent steps) a cut must exceed.
constexpr double kCutRatio = 3.0;
/// Steps of the shot the usual change is taken over.
constexpr int kCutHistory = 8;

/// The mean of each cell of a kCutGrid x kCutGrid grid laid over the picture, in full scales;
/// in a large picture some 16 rows and columns a cell are looked at, which no cut can hide from.
std::vector<float> ReduceLuma(const LumaView& y);

/// The mean absolute difference of two reductions of one size.
double LumaChange(const std::vector<float>& a, const std::vector<float>& b);

/// Frame by frame, whether each one starts a new shot.
class CutFinder {
public:
    /// Takes the next frame; true when it starts a shot other than the previous frame's (never
    /// for the first frame).
    bool Add(const LumaView& y);
    /// The same with a frame already reduced.
    bool AddReduced(std::vector<float> reduced);

    /// The change between the last two frames, and the threshold it was held to.
    double LastChange() const { return last_change_; }
    double LastThreshold() const { return last_threshold_; }

private:
    std::vector<float> previous_;
    std::vector<double> steps_;  ///< the last steps within the current shot, oldest first
    bool started_ = false;
    double last_change_ = 0;
    double last_threshold_ = 0;
};

}  // namespace tav::estimate
