#include "host/sound_timeline.h"

#include <algorithm>
#include <array>

namespace host {
namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::size_t kSilenceFrames = 1024;
constexpr std::array<std::int16_t, kSilenceFrames * 2> kSilence{};

}  // namespace

machine::Nanoseconds SoundTimeline::end() const {
    if (rate_ == 0) {
        return anchor_;
    }
    return anchor_ +
           static_cast<machine::Nanoseconds>(static_cast<unsigned __int128>(frames_) * kNanosecondsPerSecond / rate_);
}

// A new rate starts a new piece where the old one ends.
void SoundTimeline::follow(std::uint32_t rate) {
    if (rate != rate_) {
        anchor_ = end();
        frames_ = 0;
        rate_ = rate;
    }
}

void SoundTimeline::silence(std::uint64_t frames, int channels) {
    frames_ += frames;
    while (output_ != nullptr && frames > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kSilenceFrames));
        output_->play(kSilence.data(), n, channels, rate_);
        frames -= n;
    }
}

void SoundTimeline::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (rate == 0 || frames == 0) {
        return;
    }
    follow(rate);
    channels_ = channels;
    frames_ += frames;
    if (output_ != nullptr) {
        output_->play(samples, frames, channels, rate);
    }
}

// A gap of less than a frame waits until gaps add up to one, so that sound
// played without a break is handed on without one.
void SoundTimeline::playAt(machine::Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                           std::uint32_t rate) {
    if (rate == 0 || frames == 0) {
        return;
    }
    follow(rate);
    if (const machine::Nanoseconds at = end(); start > at) {
        silence(static_cast<std::uint64_t>(static_cast<unsigned __int128>(start - at) * rate / kNanosecondsPerSecond),
                channels);
    }
    play(samples, frames, channels, rate);
}

void SoundTimeline::silenceUntil(machine::Nanoseconds until, std::uint32_t rate) {
    if (rate_ == 0) {
        follow(rate);
    }
    if (const machine::Nanoseconds at = end(); until > at) {
        silence(static_cast<std::uint64_t>(static_cast<unsigned __int128>(until - at) * rate_ / kNanosecondsPerSecond),
                channels_);
    }
}

}  // namespace host
