#include "host/sound_timeline.h"

#include <algorithm>
#include <array>

namespace host {
namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::size_t kFillFrames = 1024;

std::uint64_t FramesIn(machine::Nanoseconds span, std::uint32_t rate) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) * rate / kNanosecondsPerSecond);
}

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

// `frames` frames of the last sound's level (0 before any sound, or when
// `level` is false), in the last sound's channels.
void SoundTimeline::fill(std::uint64_t frames, bool level) {
    frames_ += frames;
    if (output_ == nullptr || frames == 0) {
        return;
    }
    // A gap between two pieces is mostly a frame or two: only as much of
    // the buffer is filled as goes out.
    const std::size_t filled = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kFillFrames));
    const std::size_t count = filled * static_cast<std::size_t>(channels_);
    std::array<std::int16_t, kFillFrames * 2> buffer;
    if (level) {
        for (std::size_t i = 0; i < count; i += static_cast<std::size_t>(channels_)) {
            std::copy_n(last_.begin(), channels_, &buffer[i]);
        }
    } else {
        std::fill_n(buffer.begin(), count, std::int16_t{0});
    }
    while (frames > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kFillFrames));
        output_->play(buffer.data(), n, channels_, rate_);
        frames -= n;
    }
}

void SoundTimeline::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (rate == 0 || frames == 0 || channels < 1 || channels > 2) {
        return;
    }
    follow(rate);
    channels_ = channels;
    frames_ += frames;
    std::copy_n(samples + (frames - 1) * static_cast<std::size_t>(channels), channels, last_.begin());
    if (output_ != nullptr) {
        output_->play(samples, frames, channels, rate);
    }
}

// A card that lets time pass between two pieces of sound (a Sound Blaster
// between two blocks, some microseconds) holds its output at the last
// level, as its converter does; the gaps add up, and a frame of it goes in
// whenever they make one, so that the sound never runs ahead of its time.
// Before the first sound the output rests at 0.
void SoundTimeline::playAt(machine::Nanoseconds start, const std::int16_t* samples, std::size_t frames, int channels,
                           std::uint32_t rate) {
    if (rate == 0 || frames == 0 || channels < 1 || channels > 2) {
        return;
    }
    follow(rate);
    if (const machine::Nanoseconds at = end(); start > at) {
        if (!sounded_) {
            channels_ = channels;
        }
        fill(FramesIn(start - at, rate), sounded_);
    }
    sounded_ = true;
    play(samples, frames, channels, rate);
}

void SoundTimeline::silenceUntil(machine::Nanoseconds until, std::uint32_t rate) {
    if (rate_ == 0) {
        follow(rate);
    }
    if (const machine::Nanoseconds at = end(); until > at) {
        fill(FramesIn(until - at, rate_), false);
    }
}

}  // namespace host
