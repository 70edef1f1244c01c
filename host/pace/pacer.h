// Keeps virtual time from running ahead of the wall clock in a window.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "host/pace/stats.h"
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

// The pace of a picture shown as it plays, the window's and the web page's
// alike: virtual time kept to the wall clock, frames that come late
// skipped, and the pace steered by the sound device's queue.
class FramePace {
public:
    // The sound queued ahead of the device that the pace aims at.
    static constexpr std::chrono::nanoseconds kTargetQueued = std::chrono::milliseconds(50);

    FramePace() = default;
    // A pace that aims at another queue: a sound path whose turns come less
    // evenly than the window's needs more in hand.
    explicit FramePace(std::chrono::nanoseconds targetQueued) : targetQueued_(targetQueued) {}
    // The most the pace moves at one frame.
    static constexpr std::chrono::nanoseconds kMaxStep = std::chrono::milliseconds(2);

    // What the sound says at a frame: whether it has just stopped flowing
    // (the device is told that its sound paused rather than ran dry), and
    // while it flows, how much was queued.
    struct Steering {
        bool paused = false;
        std::optional<std::chrono::nanoseconds> queued;
    };

    // With `received` all the sound the device has been given so far, and
    // `queued()` how much of it waits to be played: the pace leans towards
    // keeping the queue at its target, a small part of the difference at
    // each frame, so that virtual time follows the device's clock and the
    // queue neither runs dry nor grows. While the cards are silent there is
    // nothing to steer by.
    template <typename Queued>
    Steering steer(std::uint64_t received, Queued&& queued) {
        const bool flowing = received != soundReceived_;
        soundReceived_ = received;
        Steering steering;
        steering.paused = soundFlowing_ && !flowing;
        soundFlowing_ = flowing;
        if (flowing) {
            steering.queued = queued();
            pacer_.shift(
                std::clamp<std::chrono::nanoseconds>((*steering.queued - targetQueued_) / 4, -kMaxStep, kMaxStep));
        }
        return steering;
    }

    // The frame of virtual instant `virtualNow`, come at `wallNow`: whether
    // it is drawn and how long to wait before, or skipped. A frame is late
    // when it is shown more than a frame period after its due time, as the
    // pacer had it before this frame; one that is behind already may be
    // skipped (see FrameSkipper), or the cards would fall behind the device
    // and the sound would break.
    struct Turn {
        bool draw = true;
        std::chrono::nanoseconds wait{0};
        std::chrono::nanoseconds due{0};
    };
    Turn turn(machine::Nanoseconds virtualNow, std::chrono::nanoseconds wallNow) {
        Turn t;
        t.due = pacer_.dueAt(virtualNow).value_or(wallNow);
        t.wait = pacer_.delay(virtualNow, wallNow);
        t.draw = skipper_.draw(wallNow - t.due);
        if (!t.draw) {
            shown_.noteSkipped();
        }
        return t;
    }
    // The frame of `turn` is on show at `wallNow`.
    void shown(const Turn& turn, std::chrono::nanoseconds wallNow) { shown_.noteShown(wallNow - turn.due); }

    const FrameFigures& figures() const { return shown_; }

private:
    std::chrono::nanoseconds targetQueued_ = kTargetQueued;
    Pacer pacer_;
    FrameSkipper skipper_;
    FrameFigures shown_{.paced = true};
    std::uint64_t soundReceived_ = 0;  // the device's sound received at the last frame
    bool soundFlowing_ = false;        // and whether it had grown since the frame before
};

}  // namespace host
