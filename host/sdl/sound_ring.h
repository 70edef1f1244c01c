// The sound on its way to the audio device: the program's thread writes
// device-rate frames in, the device's thread takes them out as it plays.
//
// One producer and one consumer, no lock: each side owns one position and
// only reads the other's. Positions count frames from the start and never
// wrap; a frame's slot is its position modulo the capacity.
//
// The device takes a buffer's worth at a time whether or not the sound is
// there; what is missing it plays as silence. That is an underrun when sound
// had been flowing and more sound of the same flow follows. Sound here is
// frames that are not silent: the cards hand over silence too when they play
// nothing, and a dry spell amid silence at the start is not a gap in the
// sound. Nor are the end, and a pause where the cards stopped: the producer
// marks where each new flow begins (beginFlow), and what comes before the
// mark is not counted against what comes after.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class SoundRing {
public:
    static constexpr int kChannels = 2;

    explicit SoundRing(std::size_t capacityFrames);

    // ---- the producer's side
    // Copies `count` interleaved frames in; what does not fit is left out.
    // Returns the frames taken.
    std::size_t write(const std::int16_t* frames, std::size_t count);
    std::size_t writeSilence(std::size_t count);
    // Frames written and not yet taken (nor dropped).
    std::size_t waiting() const;
    // Nothing written so far is played.
    void dropAll();
    // The sound written from here on is a new flow.
    void beginFlow();
    std::size_t capacity() const { return capacity_; }

    // ---- the consumer's side
    // Fills `count` frames of `out`: the sound waiting, then silence for the
    // rest. Returns the frames of sound.
    std::size_t read(std::int16_t* out, std::size_t count);

    // ---- either side
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    // The silence the device played in those underruns.
    std::uint64_t underrunFrames() const { return underrunFrames_.load(std::memory_order_relaxed); }

private:
    std::size_t copyIn(const std::int16_t* frames, std::size_t count);
    void copyOut(std::uint64_t from, std::size_t count, std::int16_t* out) const;
    void noteTaken(std::uint64_t from, std::size_t count, const std::int16_t* frames);
    void noteSound(const std::int16_t* frames, std::size_t count);
    void noteShortfall(std::size_t frames);

    std::size_t capacity_;
    std::vector<std::int16_t> samples_;
    std::atomic<std::uint64_t> written_{0};    // the producer's position
    std::atomic<std::uint64_t> taken_{0};      // the consumer's position
    std::atomic<std::uint64_t> dropTo_{0};     // the consumer skips to here
    std::atomic<std::uint64_t> flowStart_{0};  // where the latest flow began
    std::atomic<std::uint64_t> underruns_{0};
    std::atomic<std::uint64_t> underrunFrames_{0};
    // The consumer's own: whether this flow's sound has come, and the silence
    // of a dry spell since that no sound has followed yet.
    bool flowing_ = false;
    bool dry_ = false;
    std::uint64_t dryFrames_ = 0;
};

}  // namespace host
