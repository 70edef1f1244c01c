// The loaded song: header, order list, sample records and the tables the
// loader and the replayer share. After a load this data does not change
// while the song plays; everything a tick changes lives in player_state/replay_state.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace player {

struct SongHeader {
    std::array<std::uint8_t, 20> title{};
    std::uint16_t songLength = 0;
    std::array<std::uint8_t, 4> signature{};
    std::int16_t channelCount = 0;
    std::int16_t sampleCount = 0;
    std::array<std::uint8_t, 32> channelPan{};
    std::int16_t initialSpeed = 0;
    std::int16_t initialTempo = 0;
    std::int16_t formatKind = 0;
    std::int16_t playChannelCount = 0;
};

// One unpacked pattern cell, five bytes in this order.
struct PatternCell {
    std::uint8_t note;    // 0xFF none, else octave * 16 + semitone
    std::uint8_t sample;  // 0 none, 1..31
    std::uint8_t volume;  // always 0xFF: MOD has no volume column
    std::uint8_t effect;  // 0..15, 0xFF when effect and parameter are both 0
    std::uint8_t parameter;
};
static_assert(sizeof(PatternCell) == 5);
constexpr std::uint16_t kCellBytes = 5;
constexpr std::uint16_t kRowsPerPattern = 64;
constexpr std::uint8_t kNoNote = 0xFF;
constexpr std::uint8_t kNoEffect = 0xFF;

// The cell at `index` (row * channelCount + channel) of an unpacked pattern.
inline PatternCell CellAt(const std::uint8_t* pattern, unsigned index) {
    PatternCell cell;
    std::memcpy(&cell, pattern + index * kCellBytes, kCellBytes);
    return cell;
}

struct SampleInfo {
    bool used = false;
    std::uint32_t length = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;  // exclusive
    std::uint8_t volume = 0;
    std::uint8_t fineTune = 0;
    std::int32_t c2Rate = 8363;
    bool looped = false;
    std::int32_t emsPageCount = 0;
    std::int32_t emsFirstPage = 0;
    std::array<std::uint8_t, 22> name{};
};

constexpr int kSampleRecords = 132;
constexpr int kMaxChannels = 32;

struct Song {
    SongHeader header;
    std::array<std::uint8_t, 256> orderList{};
    std::uint16_t patternCount = 0;
    std::array<SampleInfo, kSampleRecords> samples{};
    std::array<std::uint32_t, 32> sampleAddress{};
    std::uint32_t sampleMemoryBase = 0;
    std::uint32_t nextSamplePosition = 16;
};

// Periods for the note indices 1..60 (index 0 unused): five octaves.
constexpr std::array<std::uint16_t, 61> kPeriodTable = {
    0,   1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720, 678, 640, 604, 570,
    538, 508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285, 269, 254, 240, 226, 214, 202, 190, 180, 170,
    160, 151,  143,  135,  127,  120,  113,  107,  101,  95,   90,   85,  80,  75,  71,  67,  63,  60,  56};

constexpr std::uint8_t NoteCode(int k) { return static_cast<std::uint8_t>(((k - 1) / 12 + 2) * 16 + (k - 1) % 12); }

// Middle-C rate in Hz for each finetune value (8..15 stand for -8..-1).
constexpr std::array<std::int16_t, 16> kFineTuneRate = {8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757,
                                                        7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280};

constexpr std::array<std::uint8_t, 32> MakeDefaultPanTable() {
    std::array<std::uint8_t, 32> pan{};
    constexpr std::uint8_t kGroup[4] = {3, 12, 12, 3};
    for (std::size_t i = 0; i < pan.size(); ++i) {
        pan[i] = kGroup[i % 4];
    }
    return pan;
}
constexpr std::array<std::uint8_t, 32> kDefaultPanTable = MakeDefaultPanTable();

}  // namespace player
