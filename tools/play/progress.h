// The progress line of a long --wav render on a terminal: once a second, on
// standard error, how far the render is, how many times faster than real
// time it runs and how long it has left. Nothing when standard error is not
// a terminal, and nothing for a render that takes less than a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace play_tool {

// "file 2/5  43%  118.2x real time  0:05 left" (the file part only when
// there are several).
std::string ProgressText(std::size_t file, std::size_t files, double fraction, double speed, double secondsLeft);

// "files 12/30 done  40%  0:05 left": several files rendered side by side.
std::string FilesProgressText(std::size_t done, std::size_t files, double secondsLeft);

class RenderProgress {
public:
    RenderProgress(std::size_t file, std::size_t files);
    ~RenderProgress();
    RenderProgress(const RenderProgress&) = delete;
    RenderProgress& operator=(const RenderProgress&) = delete;

    // `done` of `length` seconds of sound rendered.
    void update(double done, double length);

private:
    using Clock = std::chrono::steady_clock;
    bool terminal_;
    bool shown_ = false;
    std::size_t file_;
    std::size_t files_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = Clock::now();
};

}  // namespace play_tool
