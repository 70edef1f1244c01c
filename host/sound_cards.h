// Which sound cards the virtual PC carries, and what its DOS environment says
// about them.
//
// As on a configured DOS machine, the cards follow the environment: a
// BLASTER or ULTRASND setting of the user's describes a card, which is built
// where it says, and the setting reaches the program unchanged (however it is
// written). With neither, the default card is built and its setting written.
// --card names one card instead, with the setting that goes with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/gus.h"
#include "machine/machine.h"
#include "machine/sb_dsp.h"

namespace host {

enum class CardKind : std::uint8_t { Sb, SbPro, Sb16, Gus, None };

inline constexpr CardKind kDefaultCard = CardKind::Gus;

std::optional<CardKind> ParseCardKind(std::string_view name);

struct SoundCards {
    std::optional<machine::SbConfig> soundBlaster;
    std::optional<machine::GusConfig> ultraSound;
    std::vector<std::string> environment;  // "NAME=value" entries for the program
};

// `card` from the command line, if given; `hostEnvironment` as "NAME=value".
SoundCards ChooseSoundCards(std::optional<CardKind> card, const std::vector<std::string>& hostEnvironment);

// The card a BLASTER value describes, read as a DOS driver reads it: fields
// of a letter and a number (A port in hex, I interrupt line, D 8-bit DMA, H
// 16-bit DMA, T type), in any order and case, apart by blanks; a field that
// is missing, unreadable or names a setting no card has keeps its default.
machine::SbConfig ParseBlaster(std::string_view value);

// The card an ULTRASND value describes: "port,dma,dma,irq,irq" with the port
// in hex; a field that is missing or out of range keeps its default.
machine::GusConfig ParseUltraSnd(std::string_view value);

void InstallSoundCards(machine::Machine& machine, const SoundCards& cards);

// Hands whatever the cards have played up to now to the sound output.
void FlushSound(machine::Machine& machine);

}  // namespace host
