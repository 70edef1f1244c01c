#include "host/pace/stats.h"

#include <algorithm>
#include <cstdio>

#include "machine/vga.h"

namespace host {
namespace {

std::string Milliseconds(std::chrono::nanoseconds length) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(length.count()) / 1e6);
    return text;
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string FramesLine(const std::optional<FrameFigures>& frames) {
    if (!frames) {
        return "stats: frames: none, there is no picture\n";
    }
    const std::string shown = "stats: " + Count(frames->shown, "frame", "frames") + " shown";
    if (!frames->paced) {
        return shown + ", headless: not paced, so none is late\n";
    }
    return shown + ", " + std::to_string(frames->late) + " late (more than a frame period after its time), " +
           std::to_string(frames->skipped) + " skipped to catch up\n";
}

std::string SoundLine(const std::optional<SoundFigures>& sound) {
    if (!sound) {
        return "stats: sound: no audio device\n";
    }
    std::string line = "stats: sound: " + Count(sound->underruns, "underrun", "underruns");
    if (sound->underruns > 0) {
        line += " (" + Milliseconds(sound->underrunSilence) + " of silence)";
    }
    const QueueRange& queue = sound->queue;
    if (!queue.longest) {
        return line + ", no sound flowed\n";
    }
    return line + "; queue longest " + Milliseconds(*queue.longest) + ", shortest " + Milliseconds(*queue.shortest) +
           "\n";
}

}  // namespace

void QueueRange::note(std::chrono::nanoseconds queued) {
    longest = std::max(longest.value_or(queued), queued);
    shortest = std::min(shortest.value_or(queued), queued);
}

void FrameFigures::noteShown(std::chrono::nanoseconds lateness) {
    ++shown;
    if (lateness > std::chrono::nanoseconds(machine::Vga::kFrame)) {
        ++late;
    }
}

std::string StatsText(const std::optional<FrameFigures>& frames, const std::optional<SoundFigures>& sound) {
    return FramesLine(frames) + SoundLine(sound);
}

}  // namespace host
