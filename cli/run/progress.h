// A one-line progress report on standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tav {

class Progress {
public:
    explicit Progress(std::optional<long long> total);
    /// Redraws the line now and then; cheap to call for every frame.
    void Update(long long frames);
    /// Draws the final state and ends the line.
    void Finish(long long frames);

    /// The line for a state, without redrawing: frames, fps, and with a known total the
    /// percentage and the time left.
    static std::string Line(long long frames, std::optional<long long> total, double seconds);

private:
    using Clock = std::chrono::steady_clock;
    std::optional<long long> total_;
    Clock::time_point start_;
    Clock::time_point last_draw_;
    bool drawn_ = false;
};

}  // namespace tav
