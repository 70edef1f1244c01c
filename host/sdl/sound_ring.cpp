#include "host/sdl/sound_ring.h"

#include <algorithm>

namespace host {

SoundRing::SoundRing(std::size_t capacityFrames) : capacity_(capacityFrames), samples_(capacityFrames * kChannels) {}

// The slots from `taken_` on may still be in the consumer's hands, even when
// a drop has put them behind: only those before it are free.
std::size_t SoundRing::copyIn(const std::int16_t* frames, std::size_t count) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t used = written - taken_.load(std::memory_order_acquire);
    count = std::min<std::size_t>(count, capacity_ - used);
    for (std::size_t done = 0; done < count;) {
        const std::size_t slot = static_cast<std::size_t>((written + done) % capacity_);
        const std::size_t piece = std::min(count - done, capacity_ - slot);
        std::int16_t* to = samples_.data() + slot * kChannels;
        if (frames != nullptr) {
            std::copy_n(frames + done * kChannels, piece * kChannels, to);
        } else {
            std::fill_n(to, piece * kChannels, std::int16_t{0});
        }
        done += piece;
    }
    written_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t SoundRing::write(const std::int16_t* frames, std::size_t count) { return copyIn(frames, count); }

std::size_t SoundRing::writeSilence(std::size_t count) { return copyIn(nullptr, count); }

std::size_t SoundRing::waiting() const {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t from =
        std::max(taken_.load(std::memory_order_acquire), dropTo_.load(std::memory_order_relaxed));
    return static_cast<std::size_t>(written - from);
}

void SoundRing::dropAll() { dropTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release); }

void SoundRing::beginFlow() { flowStart_.store(written_.load(std::memory_order_relaxed), std::memory_order_release); }

std::size_t SoundRing::read(std::int16_t* out, std::size_t count) {
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::uint64_t from =
        std::max(taken_.load(std::memory_order_relaxed), dropTo_.load(std::memory_order_acquire));
    const std::size_t sound = static_cast<std::size_t>(std::min<std::uint64_t>(count, written - from));
    copyOut(from, sound, out);
    std::fill_n(out + sound * kChannels, (count - sound) * kChannels, std::int16_t{0});
    noteTaken(from, sound, out);
    if (sound < count) {
        noteShortfall(count - sound);
    }
    taken_.store(from + sound, std::memory_order_release);
    return sound;
}

void SoundRing::copyOut(std::uint64_t from, std::size_t count, std::int16_t* out) const {
    for (std::size_t done = 0; done < count;) {
        const std::size_t slot = static_cast<std::size_t>((from + done) % capacity_);
        const std::size_t piece = std::min(count - done, capacity_ - slot);
        std::copy_n(samples_.data() + slot * kChannels, piece * kChannels, out + done * kChannels);
        done += piece;
    }
}

// Frames up to the start of a new flow belong to the old one; reaching the
// start (or waiting at it, when the flow begins where the ring ran dry)
// forgets the old flow's dry spell. The producer marks the start before it
// writes the flow, so the mark is seen with the flow's sound.
void SoundRing::noteTaken(std::uint64_t from, std::size_t count, const std::int16_t* frames) {
    const std::uint64_t start = flowStart_.load(std::memory_order_acquire);
    if (start < from || start > from + count) {
        noteSound(frames, count);
        return;
    }
    const auto before = static_cast<std::size_t>(start - from);
    noteSound(frames, before);
    flowing_ = false;
    dry_ = false;
    noteSound(frames + before * kChannels, count - before);
}

void SoundRing::noteSound(const std::int16_t* frames, std::size_t count) {
    if (std::all_of(frames, frames + count * kChannels, [](std::int16_t s) { return s == 0; })) {
        return;
    }
    if (dry_) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        underrunFrames_.fetch_add(dryFrames_, std::memory_order_relaxed);
        dry_ = false;
    }
    flowing_ = true;
}

void SoundRing::noteShortfall(std::size_t frames) {
    if (!flowing_) {
        return;  // no sound has played yet: the device waits for it
    }
    if (!dry_) {
        dry_ = true;
        dryFrames_ = 0;
    }
    dryFrames_ += frames;
}

}  // namespace host
