// Keeps virtual time from running ahead of the wall clock in a window.
#pragma once

#include <chrono>
#include <optional>

#include "machine/clock.h"
#include "machine/vga.h"

namespace host {

class Pacer {
public:
    // Further behind than this, the program has stalled (a slow frame, a
    // dragged window): start counting afresh rather than race to catch up.
    static constexpr std::chrono::nanoseconds kMaxLag = std::chrono::milliseconds(100);

    // How long to sleep before virtual instant `virtualNow` may be shown, with
    // `wallNow` the wall time since any fixed start. The first call sets the offset.
    std::chrono::nanoseconds delay(machine::Nanoseconds virtualNow, std::chrono::nanoseconds wallNow);

    // The wall time at which virtual instant `virtualNow` is due, once the
    // first call to delay has fixed the offset.
    std::optional<std::chrono::nanoseconds> dueAt(machine::Nanoseconds virtualNow) const {
        if (!offset_) {
            return std::nullopt;
        }
        return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(virtualNow)) + *offset_;
    }

    // Shows every later virtual instant `later` further on in wall time (or
    // sooner, when negative): how the sound device's own clock steers the pace.
    void shift(std::chrono::nanoseconds later) {
        if (offset_) {
            *offset_ += later;
        }
    }

private:
    std::optional<std::chrono::nanoseconds> offset_;  // wall minus virtual time
};

// Drawing takes a good part of a frame's time, more on a busy machine: a
// frame that is more than a frame period behind its time when it comes is
// not drawn, so that the program, and with it the sound, catches up; but
// never more than kMostInARow frames in a row, so that a slow machine still
// sees a picture.
class FrameSkipper {
public:
    static constexpr std::chrono::nanoseconds kBehind{machine::Vga::kFrame};
    static constexpr int kMostInARow = 3;

    // Whether the frame that comes `lateness` after its time is drawn.
    bool draw(std::chrono::nanoseconds lateness) {
        if (lateness > kBehind && skippedInARow_ < kMostInARow) {
            ++skippedInARow_;
            return false;
        }
        skippedInARow_ = 0;
        return true;
    }

private:
    int skippedInARow_ = 0;
};

}  // namespace host
