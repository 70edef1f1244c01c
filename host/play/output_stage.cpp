/*
 * Scales blocks of 16-bit samples in fixed point, counts those that end at full scale and hands
 * each block to the target. The gain becomes an integer factor and a shift when it is set; the
 * fade becomes frame numbers when a block arrives at a rate it was not placed for. A block is then
 * passed through, scaled by one factor, or, once it reaches into the fade, scaled frame by frame.
 * The running frame count places a block in the fade, so blocks must come in order.
 */
#include "host/play/output_stage.h"

#include <algorithm>
#include <cmath>

namespace play_tool {

namespace {

constexpr int kFadeShift = 15;
constexpr std::int32_t kFadeWhole = 1 << kFadeShift;
constexpr int kMostGainBits = 15;
// The largest product, -32768 * 32767 = -1073709056, still fits 32 bits with the rounding bias
// added.
constexpr std::int32_t kLargestFactor = (1 << kMostGainBits) - 1;

// Samples at either end of the scale. Most blocks hold none: the loudest and
// the softest of a block tell, and only a block that reaches an end is counted.
std::uint64_t CountFullScale(const std::int16_t* samples, std::size_t count) {
    constexpr std::size_t kBlock = 1024;
    std::uint64_t full = 0;
    for (std::size_t at = 0; at < count; at += kBlock) {
        const std::size_t n = std::min(kBlock, count - at);
        const std::int16_t* block = samples + at;
        std::int16_t high = 0;
        std::int16_t low = 0;
        for (std::size_t i = 0; i < n; ++i) {
            high = std::max(high, block[i]);
            low = std::min(low, block[i]);
        }
        if (high < 32767 && low > -32768) {
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            full += static_cast<std::uint32_t>(block[i] == 32767) | static_cast<std::uint32_t>(block[i] == -32768);
        }
    }
    return full;
}

// Half of 2^shift, added before shifting so that the result rounds to the nearest; 0 for a shift
// of 0.
std::int32_t Bias(int shift) { return (std::int32_t{1} << shift) >> 1; }

// The scaled sample, and whether it reached full scale before saturating.
struct Scaled {
    std::int16_t value;
    std::uint32_t full;
};
// At +6 dB the factor is 32690 and the shift 14: a sample of 20000 gives (653800000 + 8192) >> 14
// = 39905, which is held at 32767 and counted.
inline Scaled Scale(std::int32_t sample, std::int32_t factor, int shift, std::int32_t bias) {
    const std::int32_t v = (sample * factor + bias) >> shift;
    return {static_cast<std::int16_t>(std::clamp(v, -32768, 32767)),
            static_cast<std::uint32_t>(v >= 32767) | static_cast<std::uint32_t>(v <= -32768)};
}

// Every sample times one factor of 2^shift; returns those at full scale.
std::uint64_t ScaleAll(const std::int16_t* in, std::int16_t* out, std::size_t count, std::int32_t factor, int shift) {
    const std::int32_t bias = Bias(shift);
    std::uint32_t full = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Scaled s = Scale(in[i], factor, shift, bias);
        out[i] = s.value;
        full += s.full;
    }
    return full;
}

// Each sample times its own factor of 2^shift; returns those at full scale.
std::uint64_t ScaleEach(const std::int16_t* in, const std::int32_t* factors, std::int16_t* out, std::size_t count,
                        int shift) {
    const std::int32_t bias = Bias(shift);
    std::uint32_t full = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Scaled s = Scale(in[i], factors[i], shift, bias);
        out[i] = s.value;
        full += s.full;
    }
    return full;
}

}  // namespace

double GainOfDb(double db) { return std::pow(10.0, db / 20.0); }

void OutputStage::setGainDb(double db) {
    gainDb_ = db;
    const double gain = GainOfDb(db);
    // The most fraction bits that keep the factor within 15 bits.
    gainShift_ = kMostGainBits;
    // At 0 dB 15 bits would give 32768, one too many, so the shift becomes 14 and the factor
    // 16384.
    while (gainShift_ > 0 && std::llround(std::ldexp(gain, gainShift_)) > kLargestFactor) {
        --gainShift_;
    }
    gain_ = static_cast<std::int32_t>(std::min<long long>(std::llround(std::ldexp(gain, gainShift_)), kLargestFactor));
}

void OutputStage::placeFade(std::uint32_t rate) {
    fadeRate_ = rate;
    if (fadeSeconds_ <= 0) {
        fadeFrom_ = fadeTo_ = UINT64_MAX;
        return;
    }
    fadeTo_ = static_cast<std::uint64_t>(std::llround(std::max(fadeEnd_, 0.0) * rate));
    const auto length = static_cast<std::uint64_t>(std::llround(fadeSeconds_ * rate));
    // A fade longer than the sound before its end starts at frame 0 and falls more steeply.
    fadeFrom_ = fadeTo_ > length ? fadeTo_ - length : 0;
}

std::int32_t OutputStage::fadeAt(std::uint64_t frame) const {
    if (frame < fadeFrom_) {
        return kFadeWhole;
    }
    if (frame >= fadeTo_) {
        return 0;
    }
    // The tests above leave fadeFrom_ <= frame < fadeTo_, so the divisor is at least 1. Halfway
    // through the fade the factor is 16384.
    return static_cast<std::int32_t>(((fadeTo_ - frame) << kFadeShift) / (fadeTo_ - fadeFrom_));
}

void OutputStage::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    const std::size_t perFrame = static_cast<std::size_t>(channels);
    const std::size_t count = frames * perFrame;
    // setFade zeroes fadeRate_, so a new fade is placed here too, before fadeFrom_ is read.
    if (rate != fadeRate_) {
        placeFade(rate);
    }
    rate_ = rate;
    const bool fading = frames_ + frames > fadeFrom_;
    const std::int16_t* out = samples;
    if (!fading && gain_ == (std::int32_t{1} << gainShift_)) {
        clipped_ += CountFullScale(samples, count);
    } else {
        buffer_.resize(count);
        if (!fading) {
            clipped_ += ScaleAll(samples, buffer_.data(), count, gain_, gainShift_);
        } else {
            // One factor per sample, each frame's repeated for its channels, so ScaleEach needs no
            // channel count.
            frameGains_.resize(count);
            for (std::size_t f = 0; f < frames; ++f) {
                // Frames of this block before the fade get kFadeWhole, which gives back gain_
                // exactly.
                const std::int32_t factor = (gain_ * fadeAt(frames_ + f) + (kFadeWhole >> 1)) >> kFadeShift;
                std::fill_n(frameGains_.begin() + static_cast<std::ptrdiff_t>(f * perFrame), perFrame, factor);
            }
            clipped_ += ScaleEach(samples, frameGains_.data(), buffer_.data(), count, gainShift_);
        }
        out = buffer_.data();
    }
    frames_ += frames;
    samples_ += count;
    target_.play(out, frames, channels, rate);
}

}  // namespace play_tool
