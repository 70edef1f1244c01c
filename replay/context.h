// The replayer's helpers over its context (player_state/replay_context.h):
// the current pattern and cell, and the limits of periods and volumes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "player_state/replay_context.h"

namespace replay {

// Channels the replayer runs: never more than a pattern row holds, never
// more than there are channel and voice records.
inline unsigned PlayChannels(const player::Song& song) {
    const int count = std::min<int>({song.header.playChannelCount, song.header.channelCount, player::kMaxChannels});
    return count > 0 ? static_cast<unsigned>(count) : 0U;
}

// Samples that can be played: a record the loader filled and marked used.
constexpr unsigned kLastSampleNumber = 31;
inline bool SampleUsable(const player::Song& song, unsigned sample) {
    return sample > 0 && sample <= kLastSampleNumber && song.samples[sample].used;
}

// The middle-C rate of a sample record, never zero (it is a divisor).
inline std::uint32_t SampleRate(const player::Song& song, unsigned sample) {
    const std::int32_t rate = sample < player::kSampleRecords ? song.samples[sample].c2Rate : 8363;
    return rate > 0 ? static_cast<std::uint32_t>(rate) : 8363U;
}

// The pattern of the current order position as the store hands it out, or
// null when the order names no stored pattern (its rows then read as empty).
const std::uint8_t* CurrentPattern(const ReplayContext& context);

// Cell of `channel` in the current row; an empty cell when there is no
// pattern or the position lies outside it.
player::PatternCell RowCell(const ReplayContext& context, const std::uint8_t* pattern, unsigned channel);

// Limits a computed period to the range every back end accepts.
constexpr std::uint16_t kMinPeriod = 5;
constexpr std::uint16_t kMaxPeriod = 32000;
inline std::uint16_t ClampPeriod(std::int32_t period) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(period, kMinPeriod, kMaxPeriod));
}

constexpr std::uint16_t kMaxVolume = 64;

// A channel's volume, limited to 0..64, on the channel and on its voice,
// which tells the card it changed.
inline void SetVolume(ChannelState& channel, VoiceState& voice, int volume) {
    const auto value = static_cast<std::uint16_t>(std::clamp<int>(volume, 0, kMaxVolume));
    channel.volume = value;
    voice.volume = value;
    voice.flags |= VoiceFlagVolume;
}

// A channel's period, limited, on the channel and on its voice.
inline void SetPeriod(ChannelState& channel, VoiceState& voice, std::int32_t period) {
    channel.period = ClampPeriod(period);
    voice.period = channel.period;
}

// ChannelState::effect when no effect runs for the rest of the row.
constexpr std::uint8_t kNoEffectRunning = 255;
static_assert(ChannelState{}.effect == kNoEffectRunning, "a channel starts with no effect running");

}  // namespace replay
