// Choosing the sound device from the ULTRASND and BLASTER variables, and
// configuring it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "player_state/player.h"

namespace player {

std::string UpperCaseCopy(std::string_view text);

// A signed decimal number, leading blanks skipped; any other character, an
// empty piece or a value outside 16 bits fails and reads as 0.
std::int16_t ReadNumber(std::string_view piece);
// The same, telling a failed reading apart from a 0.
std::optional<std::int16_t> TryReadNumber(std::string_view piece);

// The base port a port code stands for (210 -> 0x210 ...), when the variable
// may name it; 270 only for the UltraSound.
std::optional<std::uint16_t> PortFromCode(std::int16_t code, bool ultraSound);

// What the program reads from a BLASTER value, step by step: a step that
// fails ends the reading, and what the steps before it read stays stored.
// The host builds the card the program will see from the same reading.
struct BlasterReading {
    std::int16_t kind = -1;                // 2, 3 or 5; -1 when the value names no card
    std::optional<std::uint16_t> irq;      // read once the port is good
    std::optional<std::uint16_t> port;     // stored with the 8-bit DMA channel
    std::optional<std::uint16_t> dma;      // the 8-bit channel
    std::optional<std::uint16_t> highDma;  // kind 5: the 16-bit channel, which then replaces it
};
BlasterReading ReadBlaster(std::string_view value);

// What the program reads from an ULTRASND value: the port (none when the
// value names no port code) and the card's interrupt line (0 when the field
// reads as none, or is not followed by a comma). The host builds the card
// the program will see from the same reading.
struct UltraSndReading {
    std::optional<std::uint16_t> port;
    std::uint16_t irq = 0;
};
UltraSndReading ReadUltraSnd(std::string_view value);

// The port ULTRASND gives (0x210..0x270), 0 when it gives none.
std::uint16_t ParseUltraSnd(Player& player);
// The Sound Blaster kind BLASTER gives (2, 3 or 5), -1 when it gives none.
std::int16_t ParseBlaster(Player& player);

// requested: 0 any, 1 UltraSound, 2..5 the Sound Blaster family.
std::int16_t SelectDevice(Player& player, std::uint16_t requested);
void InitDevice(Player& player, std::int16_t kind);

}  // namespace player
