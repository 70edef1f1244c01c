// The figures --stats prints at the end of a run: how the picture kept its
// times and how the sound kept flowing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The longest and shortest of the queued sound's lengths noted.
struct QueueRange {
    std::optional<std::chrono::nanoseconds> longest;
    std::optional<std::chrono::nanoseconds> shortest;

    void note(std::chrono::nanoseconds queued);
};

struct SoundFigures {
    std::uint64_t underruns = 0;
    std::chrono::nanoseconds underrunSilence{0};  // the silence those underruns played
    QueueRange queue{};                           // while the sound flowed
};

struct FrameFigures {
    std::uint64_t shown = 0;
    std::uint64_t late = 0;
    std::uint64_t skipped = 0;  // not drawn, so that the program could catch up
    bool paced = false;         // shown at their times in a window; headless frames have no time

    // A frame shown `lateness` after its time (negative when early).
    void noteShown(std::chrono::nanoseconds lateness);
    void noteSkipped() { ++skipped; }
};

// The lines --stats prints, each starting "stats: ". No frames: the run shows
// no picture; no sound: it had no audio device.
std::string StatsText(const std::optional<FrameFigures>& frames, const std::optional<SoundFigures>& sound);

}  // namespace host
