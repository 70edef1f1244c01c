// Everything a tick changes: song position and tempo, the per-channel replay
// state, and the per-voice records the output back ends read. Plain,
// copyable structs, so a song-length scan or a test can run on a copy.
#pragma once

#include <array>
#include <cstdint>

namespace replay {

struct SongState {
    std::uint8_t playing = 0;
    std::uint8_t orderPos = 0;
    std::uint8_t row = 0;
    std::uint8_t tick = 0;
    std::uint8_t pendingOrder = 0;
    std::uint8_t pendingRow = 0;
    std::uint8_t jumpPending = 0;
    std::int16_t speed = 6;
    std::int16_t tempo = 125;
    std::int16_t patternDelay = 0;
    std::int16_t loopStartRow = 0;
    bool loopActive = false;
    std::int16_t loopCount = 0;
    std::uint16_t timerUnitsPerTick = 200;
    std::uint16_t samplesPerTick = 0;
    std::int16_t lastVoice = 0;
};

struct ChannelState {
    std::uint16_t volume = 0;
    std::uint16_t note = 0x40;
    std::uint16_t baseNote = 0x40;
    std::uint16_t period = 1712;
    std::uint16_t portaTarget = 1712;
    std::uint8_t sample = 0;
    std::uint8_t pan = 7;
    std::uint8_t effect = 255;  // kNoEffectRunning
    std::uint8_t parameter = 0;
    std::uint16_t portaSpeed = 0;
    std::uint8_t vibratoParam = 0;
    std::uint8_t portaDownParam = 0;
    std::uint8_t portaUpParam = 0;
    std::int8_t volumeSlide = 0;
    std::uint8_t volumeSlideParam = 0;
    std::uint8_t vibratoWaveform = 0;
    std::uint8_t vibratoPos = 0;
    std::uint8_t retrigCount = 0;
    std::uint8_t arpX = 0;
    std::uint8_t arpY = 0;
    std::uint8_t arpTick = 0;
    std::uint8_t effectDelay = 0;
    std::uint8_t earlyDone = 0;
};

constexpr std::uint8_t VoiceFlagVolume = 0x01;
constexpr std::uint8_t VoiceFlagPan = 0x02;
constexpr std::uint8_t VoiceFlagPosition = 0x04;
constexpr std::uint8_t VoiceFlagStart = 0x10;
constexpr std::uint8_t VoiceFlagStop = 0x20;

struct VoiceState {
    std::uint32_t period = 1712;
    std::uint16_t offset = 0;
    std::uint8_t flags = 0;
    std::uint8_t sample = 0;
    std::uint16_t volume = 0;
    std::uint16_t hwVolume = 20000;
    std::uint16_t hwTargetVolume = 20000;
    std::uint8_t pan = 7;
    std::uint8_t enabled = 1;
};

struct PlayState {
    SongState song;
    std::array<ChannelState, 32> channels{};
    std::array<VoiceState, 32> voices{};
};

}  // namespace replay
