// Where the sound cards' output goes: the host's audio device in a window,
// a WAV file headless, nothing in tests that do not ask for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/clock.h"

namespace machine {

struct SoundOutput {
    virtual ~SoundOutput() = default;
    // `frames` interleaved frames of `channels` signed 16-bit samples, at `rate` Hz.
    virtual void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) = 0;
    // The same, with the virtual instant at which the first of the frames
    // began to play. The cards hand their sound on this way; an output that
    // keeps no time line (an audio device) takes it as it comes.
    virtual void playAt(Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                        std::uint32_t rate) {
        static_cast<void>(start);
        play(samples, frames, channels, rate);
    }
};

}  // namespace machine
