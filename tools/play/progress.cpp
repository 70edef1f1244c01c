/*
 * Formats the status text for renders and redraws it in place on standard error. RenderProgress
 * times itself from construction, turns the sound rendered so far into speed and time left, and
 * hands these to ProgressText. Its destructor wipes the line if one was drawn.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace play_tool {
namespace {
constexpr std::chrono::seconds kEvery{1};
}

std::string ProgressText(std::size_t file, std::size_t files, double fraction, double speed, double secondsLeft) {
    char text[128];
    // Negative times become 0 and the rest round to the nearest second: 64.6 gives 65, shown as
    // 1:05.
    const auto left = static_cast<unsigned>(std::max(secondsLeft, 0.0) + 0.5);
    // Truncated, so 0.999 still shows 99% and 100% appears only at the full length.
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    char head[32] = "";
    if (files > 1) {
        std::snprintf(head, sizeof head, "file %zu/%zu  ", file, files);
    }
    std::snprintf(text, sizeof text, "%s%3d%%  %.1fx real time  %u:%02u left", head, percent, speed, left / 60,
                  left % 60);
    return text;
}

std::string FilesProgressText(std::size_t done, std::size_t files, double secondsLeft) {
    char text[128];
    const auto left = static_cast<unsigned>(std::max(secondsLeft, 0.0) + 0.5);
    const int percent = files == 0 ? 100 : static_cast<int>(100 * std::min(done, files) / files);
    std::snprintf(text, sizeof text, "files %zu/%zu done  %3d%%  %u:%02u left", done, files, percent, left / 60,
                  left % 60);
    return text;
}

RenderProgress::RenderProgress(std::size_t file, std::size_t files)
    : terminal_(isatty(STDERR_FILENO) != 0), file_(file), files_(files) {}

RenderProgress::~RenderProgress() {
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

void RenderProgress::update(double done, double length) {
    const Clock::time_point now = Clock::now();
    // last_ starts at construction, which keeps the first second silent. A length of 0 would spoil
    // the division below.
    if (!terminal_ || now - last_ < kEvery || length <= 0) {
        return;
    }
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    const double speed = spent > 0 ? done / spent : 0.0;
    // With 200 of 500 seconds rendered in 2, speed is 100 and 3 seconds are left.
    const double left = speed > 0 ? (length - done) / speed : 0.0;
    std::fprintf(stderr, "\r%s\x1b[K", ProgressText(file_, files_, done / length, speed, left).c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace play_tool
