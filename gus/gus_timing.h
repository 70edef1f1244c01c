// UltraSound output start and stop and its 1.6 ms timing interrupt: from the
// card's timer 1 when the card has an interrupt line, from the 8253 sped up
// to 625 Hz when it has none. Each interrupt corrects finished volume ramps
// and counts down to the next replayer tick.
#pragma once

#include <cstdint>

namespace player {
struct Player;
}

namespace gus {

constexpr std::uint16_t kPitMusicDivisor = 1909;     // 1193182 / 1909 = 625.03 Hz
constexpr std::uint16_t kPitNormalDivisor = 0xFFFF;  // close to the usual 18.2 Hz
constexpr std::uint16_t kUnitsPerInterrupt = 16;     // 1.6 ms in 100 us units
constexpr std::uint16_t kDefaultUnitsPerTick = 200;  // tempo 125

// The card's code for its interrupt line; lines it cannot use give 5 (IRQ 11).
std::uint8_t IrqLatchValue(std::uint16_t irq);

void SetPitDivisor(player::Player& player, std::uint16_t divisor);

void GusStart(player::Player& player);
void GusStop(player::Player& player);

// One interrupt's share of the tick countdown.
void TickCountdown(player::Player& player);

// Interrupt handlers; `context` is the Player.
void PitTimerHandler(void* context);
void GusTimerHandler(void* context);

// The device step of starting and stopping the song, once lastVoice is set:
// voice count and rate for the song's channels, and the tick timing
// restarted with `unitsPerTick`; `card` is the Player.
void GusMusicTiming(void* card, std::uint16_t unitsPerTick);

}  // namespace gus
