// The sound of a run as a WAV file: 16-bit PCM at the card's own rate, mono
// or stereo as the card gives it. The first sound fixes the format; later
// sound with another channel count is mixed down or spread to it.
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
    void put(std::int16_t sample);
    void drain();

    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    int channels_ = 0;  // 0 until the first sound
    std::uint32_t rate_ = kSilentRate;
    std::uint64_t frames_ = 0;
    std::array<std::uint8_t, 8192> buffer_{};
    std::size_t buffered_ = 0;
};

}  // namespace host
