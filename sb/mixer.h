// The software mixer: renders the song into blocks of kBlockLength mono
// samples (8-bit unsigned, or 16-bit unsigned on the 16-bit card) in one half
// of the DMA buffer, running the replayer's ticks between runs of samples so
// that every tick lasts exactly SamplesPerTick output samples.
//
// No interpolation and no panning: each output sample takes the sample byte
// at the integer part of the voice's 16.16 position, scaled through
// VolumeTable and added into 16-bit accumulators that wrap around.
#pragma once

#include <cstdint>

#include "player_state/sb_state.h"

namespace player {
struct Player;
}

namespace sb {

constexpr std::uint16_t kSilence16 = 0x8000;
constexpr std::uint8_t kSilence8 = 0x80;
constexpr std::uint64_t kPeriodClock = 14317456;  // Hz times period

// Tables, buffers, the expanded-memory handle and the DMA buffer. A missing
// page frame or handle ends the program with exit code 1.
void SetUpMixer(player::Player& player);
void ReleaseMixer(player::Player& player);

// Fills the DMA buffer's half at halfOffset with the next block.
void MixBlock(player::Player& player);

// Where the ticks fall in a block: `mix` is called for each run of slots
// (end inclusive) that belongs to one tick, `tick` after each tick's last
// run. samplesPerTick is read afresh at every step, as a tick may change it.
struct SegmentSink {
    void* self = nullptr;
    void (*mix)(void* self, int start, int end) = nullptr;
    void (*tick)(void* self) = nullptr;
};
void SplitBlock(MixerState& mixer, const std::uint16_t& samplesPerTick, SegmentSink sink);

// Adds every voice's samples for the slots start..end into MixBuffer.
void MixSegment(player::Player& player, int start, int end);

// 16.16 source bytes per output sample for a period at a rate; 0 when the
// period or the rate is 0.
std::uint32_t StepFor(std::uint32_t mixRate, std::uint32_t period);

// The table contents, shared with the tests' expectations.
void BuildVolumeTable(MixerState& mixer);
void BuildClipTable(MixerState& mixer);

void ConvertBlock8(player::Player& player);
void CopyBlock16(player::Player& player);

}  // namespace sb
