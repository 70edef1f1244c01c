// The Sound Blaster back end's hardware side: the DSP's commands, the 8237
// channel that feeds it, and the block-end interrupt that keeps the music
// flowing. Output is double-buffered with single-cycle transfers: the DSP
// plays one half of the DMA buffer while the mixer fills the other.
#pragma once

#include <cstdint>

namespace player {
struct Player;
}

namespace sb {

constexpr std::uint16_t kBlockCount8 = 1023;   // samples minus one, for the DSP and 8-bit channels
constexpr std::uint16_t kBlockCount16 = 2047;  // words minus one on the 16-bit channels
constexpr int kDspWriteTries = 60000;

// 256 - (1000000 div rate), as the DSP's time-constant byte.
constexpr std::uint8_t TimeConstant(std::uint16_t mixRate) {
    return static_cast<std::uint8_t>(256 - 1000000 / (mixRate == 0 ? 1 : mixRate));
}

void DspWrite(player::Player& player, std::uint8_t value);
void DspReset(player::Player& player);
void SpeakerOn(player::Player& player);
void HaltDma8(player::Player& player);

void PlayFirstBlock(player::Player& player);
void PlayNextBlock(player::Player& player);
void StopDsp(player::Player& player);

void DmaProgram(player::Player& player);
void DmaRearm(player::Player& player);
void DmaMask(player::Player& player);

// Rounds the rate, sets up the mixer, starts the card on the first half
// and installs the block-end handler on the player's device vector.
void SbStart(player::Player& player);
void SbStop(player::Player& player);

// The handler on the card's vector; `context` is the Player.
void SbInterruptHandler(void* context);

}  // namespace sb
