// In-memory MOD-family module and its writer.
//
// Builds the bytes of a module in the 31-sample layout ("M.K.", "nCHN", "nnCH") or in the older
// 15-sample layout. Used by the composer for the demo's music and by tests that need small
// fixture modules made in code:
//
//     modwriter::Module m(4);
//     m.sample(1) = modwriter::Sample{"square", data, 0, 64, 0, 32};
//     m.cell(0, 0, 0) = {modwriter::note("C-2"), 1, 0xC, 0x40};
//     m.order = {0};
//     std::vector<std::uint8_t> bytes = m.write();
//
// Invalid input (a malformed note name, an odd loop value, a sample too long for the 16-bit word
// count) throws std::invalid_argument: this is a build-time tool, so failing loudly is right.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace modwriter {

inline constexpr int kRows = 64;
inline constexpr int kMaxSamples = 31;
inline constexpr int kMaxChannels = 32;
inline constexpr int kOrderSlots = 128;

// Finetune-0 period of a note name such as "C-1", "C#2" or "B-3": octaves 1..3 are the standard
// ones (C-1 = 856, B-3 = 113); octaves 0 (C-0 = 1712) and 4 (C-4 = 107 .. B-4 = 56) are the
// extended ones that the demo's player also reads.
std::uint16_t note(std::string_view name);

// The same by semitone count from C-1 (-12 = C-0, 0 = C-1 .. 35 = B-3 .. 47 = B-4).
std::uint16_t periodOfSemitone(int semitone);

// Semitone count from C-1 of a finetune-0 period, or -1 when the period is not in the table.
int semitoneOfPeriod(std::uint16_t period);

struct Cell {
    std::uint16_t period = 0;  // 0 = no note; 12 bits are stored
    std::uint8_t sample = 0;   // 0 = none
    std::uint8_t effect = 0;   // 0..15
    std::uint8_t param = 0;

    bool operator==(const Cell&) const = default;
};

struct Sample {
    std::string name;               // up to 22 characters are stored
    std::vector<std::int8_t> data;  // an odd length is padded with one zero byte
    std::uint8_t finetune = 0;      // stored as given (0..15 in a well-formed module)
    std::uint8_t volume = 64;       // stored as given (0..64 in a well-formed module)
    std::uint32_t loopStart = 0;    // bytes, even
    std::uint32_t loopLength = 0;   // bytes, even; 0 or 2 = no loop
};

using Pattern = std::vector<Cell>;  // kRows * channels, row-major

class Module {
public:
    explicit Module(int channels = 4);

    int channels() const { return channels_; }

    std::string title;                // up to 20 characters are stored
    std::vector<std::uint8_t> order;  // order table, at most 128 entries
    // Song length byte; negative means "the size of `order`". Lets a test put entries after
    // the last played position.
    int songLength = -1;
    std::uint8_t restart = 0x7F;
    // Four signature characters; empty picks the standard one for the channel count.
    std::string signature;

    Sample& sample(int number);  // 1..31
    const Sample& sample(int number) const;
    void sample(int number, Sample s) { sample(number) = std::move(s); }

    // Grows the pattern list as needed.
    Cell& cell(int pattern, int row, int channel);
    const Cell& cell(int pattern, int row, int channel) const;
    int patternCount() const { return static_cast<int>(patterns_.size()); }

    // Patterns written: 1 + the highest of the 128 order entries, as a loader counts them;
    // patterns no order entry reaches are not written, missing ones are written empty.
    std::vector<std::uint8_t> write() const;
    std::vector<std::uint8_t> write15() const;  // needs 4 channels; samples 16..31 are dropped

    std::string standardSignature() const;

private:
    std::vector<std::uint8_t> writeLayout(int sampleSlots, bool withSignature) const;

    int channels_;
    std::array<Sample, kMaxSamples> samples_;
    std::vector<Pattern> patterns_;
};

}  // namespace modwriter
