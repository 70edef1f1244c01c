// The sound of a run as a WAV file: 16-bit PCM at the card's own rate, mono
// or stereo as the card gives it. The first sound fixes the format; later
// sound with another channel count is mixed down or spread to it. A card
// that changes its rate while it has played only silence (an UltraSound
// before the program sets its voice count) restarts the file at the new
// rate, with as long a silence; after real sound, sound at another rate is
// resampled to the file's.
//
// Where the sound goes decides how the file is written:
// - "-", or a path naming standard output: the sound goes to standard output.
// - A regular file, new or there already: the sound goes to a file without a
//   name in the same folder, which takes the name only once it is finished
//   with its exact header; a run that fails or is killed leaves the old file
//   as it was (or none), never a part of one. A file whose writing fails is
//   removed rather than given a header for what reached it: the name then
//   holds a whole render or nothing, and a cut file is not mistaken for one.
// - Anything else (a pipe, a FIFO, a device) is a stream: the header goes out
//   once the card's rate and channels are known, with the sizes left open
//   (0xFFFFFFFF), as readers of a stream take them, and the sound follows.
//   Standard output redirected to a regular file gets its exact header at the
//   end; there, a write that fails leaves a header true to what was written.
// A seekable file whose data passes the 4 GiB a RIFF header can count becomes
// RF64 at the end: its 64-bit sizes in a ds64 chunk after the RIFF header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "machine/sound_output.h"

namespace host {

class WavWriter final : public machine::SoundOutput {
public:
    static constexpr std::size_t kHeaderBytes = 44;
    static constexpr std::size_t kRf64HeaderBytes = 80;  // with the ds64 chunk
    // The format of a file that never heard a sound.
    static constexpr std::uint32_t kSilentRate = 22050;
    // A size field that is not known yet: the length of a stream.
    static constexpr std::uint32_t kOpenSize = 0xFFFFFFFF;
    // The most data a RIFF header counts (its RIFF size holds 36 bytes more).
    static constexpr std::uint64_t kRiffDataLimit = 0xFFFFFFFFull - 36;

    // `option` names the command-line option in messages ("--wav", "--record").
    explicit WavWriter(std::string path, std::string option = "--wav");
    ~WavWriter() override;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Opens the output; returns an error message, or empty. Sound played
    // before is kept and goes out first.
    std::string open();
    // Whether the sound goes to standard output, which then holds nothing else.
    bool toStandardOutput() const { return toStdout_; }
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    // A write has failed: nothing more goes out, and finish() says why.
    bool failed() const { return !error_.empty(); }
    // Writes the header for what was played and gives the file its name; an
    // error message, or empty.
    std::string finish();

    std::uint64_t frames() const { return frames_ + pendingSilence_; }

    // For tests: a smaller limit than the 4 GiB at which a file becomes RF64.
    void setRiffDataLimit(std::uint64_t bytes) { riffDataLimit_ = bytes; }

private:
    enum class Target { None, Stream, SeekableStdout, WholeFile };

    std::string openFile();
    std::array<std::uint8_t, kHeaderBytes> header(std::uint64_t dataBytes, bool open) const;
    std::string finishSeekable();
    bool convertToRf64(std::uint64_t dataBytes);
    void discard();
    void fail(const std::string& what, int error);
    bool writeFrom(const std::uint8_t* bytes, std::size_t count, std::optional<std::uint64_t> at);
    bool writeAll(const std::uint8_t* bytes, std::size_t count);
    bool writeAt(const std::uint8_t* bytes, std::size_t count, std::uint64_t at);
    void emitHeaderAndSilence(bool exact);
    // Appends samples in the file's byte order, draining whenever the buffer fills.
    void putSamples(const std::int16_t* samples, std::size_t count);
    void putConverted(const std::int16_t* samples, std::size_t frames, int channels);
    void putResampled(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate);
    void putFrames(const std::int16_t* samples, std::size_t frames, int channels);
    void putBytes(const std::uint8_t* bytes, std::size_t count);
    void drain();

    std::string path_;
    std::string option_;
    Target target_ = Target::None;
    int fd_ = -1;
    bool toStdout_ = false;
    std::uint64_t base_ = 0;               // where the file starts in standard output
    std::optional<host::WholeFile> file_;  // a file, until it takes its name
    std::string error_;

    int channels_ = 0;  // 0 until the first sound
    std::uint32_t rate_ = kSilentRate;
    bool onlySilence_ = true;
    // The silence before the first real sound, kept as a count until the
    // format is final; frames_ counts what went out after the header.
    std::uint64_t pendingSilence_ = 0;
    bool headerOut_ = false;
    std::uint64_t frames_ = 0;
    std::uint64_t resamplePhase_ = 0;  // position in the incoming sound, in 1/rate_ steps
    std::uint64_t riffDataLimit_ = kRiffDataLimit;
    // Sound arrives in chunks of a few hundred frames; the file gets it in big blocks.
    std::array<std::uint8_t, 1u << 16> buffer_{};
    std::size_t buffered_ = 0;
    std::vector<std::uint8_t> held_;  // what was played before the output opened
};

}  // namespace host
