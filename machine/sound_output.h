// Where the sound cards' output goes: the host's audio device in a window,
// a WAV file headless, nothing in tests that do not ask for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

struct SoundOutput {
    virtual ~SoundOutput() = default;
    // `frames` interleaved frames of `channels` signed 16-bit samples, at `rate` Hz.
    virtual void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) = 0;
};

}  // namespace machine
