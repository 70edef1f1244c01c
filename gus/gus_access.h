// The lowest layer of the UltraSound back end: register access relative to
// the base port, the settling delay, bytes of the card's DRAM, the search
// for a card, the reset, the number of active voices and timer 1.
#pragma once

#include <cstdint>

namespace player {
struct Player;
}

namespace gus {

// Ports relative to the base port.
constexpr std::uint16_t kMixControl = 0x0;
constexpr std::uint16_t kIrqStatus = 0x6;
constexpr std::uint16_t kTimerControl = 0x8;
constexpr std::uint16_t kTimerData = 0x9;
constexpr std::uint16_t kLatchControl = 0xB;
constexpr std::uint16_t kRegisterControl = 0xF;
constexpr std::uint16_t kDelayPort = 0x100;
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint16_t kDataLow = 0x104;
constexpr std::uint16_t kDataHigh = 0x105;
constexpr std::uint16_t kDramData = 0x107;

// Global registers.
constexpr std::uint8_t kRegActiveVoices = 0x0E;
constexpr std::uint8_t kRegDramDma = 0x41;
constexpr std::uint8_t kRegDramLow = 0x43;
constexpr std::uint8_t kRegDramHigh = 0x44;
constexpr std::uint8_t kRegTimerControl = 0x45;
constexpr std::uint8_t kRegTimer1Count = 0x46;
constexpr std::uint8_t kRegSampling = 0x49;
constexpr std::uint8_t kRegReset = 0x4C;

constexpr std::uint8_t kTimer1Enable = 0x04;
constexpr std::uint8_t kStatusTimer1 = 0x04;
constexpr std::uint16_t kTimerUnits = 20;  // 20 x 80 us = 1.6 ms

// The lowest and highest base port the search tries.
constexpr std::uint16_t kFirstCandidate = 0x210;
constexpr std::uint16_t kLastCandidate = 0x270;

// Register writes through the base port, select then data.
void GusWrite8(player::Player& player, std::uint8_t reg, std::uint8_t value);
void GusWrite16(player::Player& player, std::uint8_t reg, std::uint16_t value);

void GusDelay(player::Player& player);
std::uint8_t GusPeek(player::Player& player, std::uint32_t address);
void GusPoke(player::Player& player, std::uint32_t address, std::uint8_t value);
bool GusProbe(player::Player& player, std::uint16_t candidate);
void FindUltraSound(player::Player& player);
void GusReset(player::Player& player);
void GusResetForExit(player::Player& player);
void GusSetActiveVoices(player::Player& player, std::int16_t highest);
void GusTimerStart(player::Player& player, std::uint16_t units);
void GusTimerStop(player::Player& player);

// Block upload of sample bytes into DRAM, with the card timer held off.
void UploadToDram(player::Player& player, const std::uint8_t* source, std::uint32_t address, std::uint32_t count);

// Gives the loader its way into card memory.
void AttachGusMemory(player::Player& player);

}  // namespace gus
