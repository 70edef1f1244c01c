// The cards' sound laid on the run's time line, for the outputs that keep
// one (the WAV file, the video file): each piece of sound at the virtual
// instant the card played it, silence before the first (a Sound Blaster's
// first block), the last level held through a gap between two pieces, so
// that the sound's frame n is heard n / rate seconds into the run, as the
// pictures are shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/clock.h"
#include "machine/sound_output.h"

namespace host {

class SoundTimeline final : public machine::SoundOutput {
public:
    // `output` may be null: the time line then drops what it gets.
    explicit SoundTimeline(machine::SoundOutput* output) : output_(output) {}

    // Sound without an instant goes on where the last ended.
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    void playAt(machine::Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                std::uint32_t rate) override;
    // Silence up to `until`, at the last sound's rate and channels, or at
    // `rate` in mono when none came.
    void silenceUntil(machine::Nanoseconds until, std::uint32_t rate);

    // Where the sound handed on so far ends.
    machine::Nanoseconds end() const;

private:
    void follow(std::uint32_t rate);
    void fill(std::uint64_t frames, bool level);

    machine::SoundOutput* output_;
    // The time line in pieces of one rate: frames_ frames at rate_ from anchor_.
    machine::Nanoseconds anchor_ = 0;
    std::uint32_t rate_ = 0;
    int channels_ = 1;
    std::uint64_t frames_ = 0;
    bool sounded_ = false;                // a card has played
    std::array<std::int16_t, 2> last_{};  // its last frame
};

}  // namespace host
