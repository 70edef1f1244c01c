// The UltraSound's hardware voices: the voice operations, the period to
// frequency-control conversion, the volume and rate tables, and the per-tick
// copy of every VoiceState into the card.
#pragma once

#include <array>
#include <cstdint>

namespace player {
struct Player;
}

namespace gus {

// Card volume steps for the replayer's volumes 0..64.
constexpr std::array<std::uint16_t, 65> GusVolumeTable = {
    0,    1246, 1502, 1646, 1758, 1846, 1902, 1958, 2014, 2070, 2102, 2130, 2158, 2186, 2214, 2242, 2270,
    2298, 2326, 2344, 2358, 2372, 2386, 2400, 2414, 2428, 2442, 2456, 2470, 2484, 2498, 2512, 2526, 2540,
    2554, 2568, 2582, 2593, 2600, 2607, 2614, 2621, 2628, 2635, 2642, 2649, 2656, 2663, 2670, 2677, 2684,
    2691, 2698, 2705, 2712, 2719, 2726, 2733, 2740, 2747, 2754, 2761, 2768, 2775, 2782};

// 16 x (playback rate div 100) for 0..32 active voices; the card runs at
// least 14.
constexpr std::array<std::uint16_t, 33> GusRateTable = {
    7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 7056, 6576, 6160,
    5808, 5488, 5184, 4928, 4704, 4480, 4288, 4112, 3936, 3792, 3648, 3520, 3392, 3280, 3184, 3072};

// Voice control modes.
constexpr std::uint8_t kModeOnce = 0;
constexpr std::uint8_t kModeLoop = 8;

// The 16-bit card volume of a replayer volume (0..64; above 64 counts as 64).
std::uint16_t CardVolume(std::uint16_t volume);

// Frequency control for a period at `gusRate`; periods too short for the
// register give its highest value, period 0 gives 0.
std::uint16_t GusFrequencyFor(std::uint16_t gusRate, std::uint32_t period);
std::uint16_t GusFrequencyFor(const player::Player& player, std::uint32_t period);

void GusSetFrequency(player::Player& player, int voice, std::uint16_t value);
void GusSetPan(player::Player& player, int voice, std::uint8_t pan);
void GusSetVolume(player::Player& player, int voice, std::uint16_t volume);
void GusStopVoice(player::Player& player, int voice);
void GusPlayVoice(player::Player& player, int voice, std::uint8_t mode, std::uint32_t current, std::uint32_t start,
                  std::uint32_t end);
void GusStartVoice(player::Player& player, int voice, std::uint8_t mode, std::uint32_t current, std::uint32_t start,
                   std::uint32_t end, std::uint16_t frequency, std::uint16_t volume);
// `from` and `to` are 8-bit volume levels.
void GusRampVolume(player::Player& player, int voice, std::int16_t from, std::int16_t to, std::uint8_t rate);
void GusSetPosition(player::Player& player, int voice, std::uint32_t address);

void GusUpdateVoices(player::Player& player);
void GusRampWatch(player::Player& player);

}  // namespace gus
