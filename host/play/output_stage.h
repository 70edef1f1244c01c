// What the tool does to the card's sound on its way out: the gain of --gain
// and of the volume keys, the fade-out at the end, and the count of the
// samples that reach full scale (the card's own saturation and the gain's),
// reported at the end.
//
// At 0 dB outside the fade the card's samples go through as they are, and
// only the full-scale ones are counted. Gain and fade are fixed point: the
// gain a 16-bit factor with as many fraction bits as it leaves room for, the
// fade a factor of 2^15 per frame, so that every product fits 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/sound_output.h"

namespace play_tool {

class OutputStage final : public machine::SoundOutput {
public:
    explicit OutputStage(machine::SoundOutput& target) : target_(target) {}

    // The gain in decibels (--gain plus the volume keys).
    void setGainDb(double db);
    double gainDb() const { return gainDb_; }
    // A fade to silence over the `seconds` before `end` seconds of sound.
    void setFade(double end, double seconds) {
        fadeEnd_ = end;
        fadeSeconds_ = seconds;
        fadeRate_ = 0;
    }
    // Starts the count of time again (for the next file).
    void restart() { frames_ = 0; }

    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;

    // Samples that came out at full scale, and samples in all.
    std::uint64_t clipped() const { return clipped_; }
    std::uint64_t samples() const { return samples_; }
    double seconds() const { return rate_ == 0 ? 0.0 : static_cast<double>(frames_) / rate_; }

private:
    // The fade's first and last frame at `rate`.
    void placeFade(std::uint32_t rate);
    // The factor of 2^15 that the fade leaves at frame `frame`.
    std::int32_t fadeAt(std::uint64_t frame) const;

    machine::SoundOutput& target_;
    double gainDb_ = 0;
    std::int32_t gain_ = 1;  // the gain times 2^gainShift_
    int gainShift_ = 0;
    double fadeEnd_ = 0;
    double fadeSeconds_ = 0;
    std::uint32_t fadeRate_ = 0;  // the rate the fade's frames were placed at
    std::uint64_t fadeFrom_ = 0;
    std::uint64_t fadeTo_ = 0;
    std::uint64_t frames_ = 0;
    std::uint32_t rate_ = 0;
    std::uint64_t clipped_ = 0;
    std::uint64_t samples_ = 0;
    std::vector<std::int16_t> buffer_;
    std::vector<std::int32_t> frameGains_;
};

// The dB figure as a linear factor.
double GainOfDb(double db);

}  // namespace play_tool
