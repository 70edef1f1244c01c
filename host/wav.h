// The sound of a run as a WAV file: 16-bit PCM at the card's own rate, mono
// or stereo as the card gives it. The first sound fixes the format; later
// sound with another channel count is mixed down or spread to it. A card
// that changes its rate while it has played only silence (an UltraSound
// before the program sets its voice count) restarts the file at the new
// rate, with as long a silence; after real sound, sound at another rate is
// resampled to the file's.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "machine/sound_output.h"

namespace host {

class WavWriter final : public machine::SoundOutput {
public:
    static constexpr std::size_t kHeaderBytes = 44;
    // The format of a file that never heard a sound.
    static constexpr std::uint32_t kSilentRate = 22050;

    explicit WavWriter(std::string path) : path_(std::move(path)) {}

    // Creates the file; returns an error message, or empty.
    std::string open();
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    // Writes the header for what was played and closes; an error message, or empty.
    std::string finish();

    std::uint64_t frames() const { return frames_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    void writeHeader();
    // Appends samples in the file's byte order, draining whenever the buffer fills.
    void putSamples(const std::int16_t* samples, std::size_t count);
    void putConverted(const std::int16_t* samples, std::size_t frames, int channels);
    void drain();
    void restartSilentAt(std::uint32_t rate, int channels);
    void putResampled(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate);
    void putFrames(const std::int16_t* samples, std::size_t frames, int channels);

    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    int channels_ = 0;  // 0 until the first sound
    std::uint32_t rate_ = kSilentRate;
    std::uint64_t frames_ = 0;
    bool onlySilence_ = true;
    std::uint64_t resamplePhase_ = 0;  // position in the incoming sound, in 1/rate_ steps
    // Sound arrives in chunks of a few hundred frames; the file gets it in big blocks.
    std::array<std::uint8_t, 1u << 16> buffer_{};
    std::size_t buffered_ = 0;
};

}  // namespace host
