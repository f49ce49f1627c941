/*
 * Draws a single status line on standard error that overwrites itself. Update and Finish measure
 * the time since construction and hand it to Line, which builds the text without touching any
 * state; Update skips redraws that come too soon, while Finish draws regardless and ends the line.
 */
#include "cli/run/progress.h"

#include <cstdio>

namespace tav {

Progress::Progress(std::optional<long long> total) : total_(total), start_(Clock::now()), last_draw_(start_) {}

std::string Progress::Line(long long frames, std::optional<long long> total, double seconds) {
    char text[160];
    const double fps = seconds > 0 ? frames / seconds : 0.0;
    int n = std::snprintf(text, sizeof text, "frame %lld", frames);
    if (total && *total > 0) {
        n += std::snprintf(text + n, sizeof text - n, "/%lld (%.0f%%)", *total, 100.0 * frames / *total);
    }
    n += std::snprintf(text + n, sizeof text - n, ", %.1f fps", fps);
    // With 100 of 400 frames done after 10 seconds, fps is 10 and the 300 remaining give "0:30
    // left"; the fps > 0 test keeps zero out of the division.
    if (total && *total > 0 && fps > 0 && frames < *total) {
        const long long left = static_cast<long long>((*total - frames) / fps + 0.5);
        std::snprintf(text + n, sizeof text - n, ", %lld:%02lld left", left / 60, left % 60);
    }
    return text;
}

void Progress::Update(long long frames) {
    const Clock::time_point now = Clock::now();
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(250)) {
        return;
    }
    last_draw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r%s\x1b[K", Line(frames, total_, seconds).c_str());
    std::fflush(stderr);
}

void Progress::Finish(long long frames) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "\r%s\x1b[K\n", Line(frames, total_, seconds).c_str());
    std::fflush(stderr);
}

}  // namespace tav
