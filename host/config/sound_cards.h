// Which sound cards the virtual PC carries, and what its DOS environment says
// about them.
//
// As on a configured DOS machine, the cards follow the environment: a
// BLASTER or ULTRASND setting of the user's describes a card, which is built
// where the program will look for it, and the setting reaches the program
// unchanged (however it is written). With neither, the default card is built and its setting written.
// --card names one card instead, with the setting that goes with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/gus_card.h"
#include "machine/machine.h"
#include "machine/sb_dsp.h"

namespace host {

enum class CardKind : std::uint8_t { Sb, SbPro, Sb16, Gus, None };

inline constexpr CardKind kDefaultCard = CardKind::Gus;

// What --card and the pages' card menus offer: one row a kind, in the order
// of CardKind.
struct CardInfo {
    CardKind kind;
    std::string_view name;      // as --card takes it
    std::string_view variable;  // the environment's setting of the card; empty: no card, no setting
    std::string_view value;     // the setting's value
    std::string_view title;     // as a menu shows it
};
std::span<const CardInfo> Cards();

std::optional<CardKind> ParseCardKind(std::string_view name);
// The names --card takes, in order: "sb, sbpro, sb16, gus" then `last` and "none".
std::string CardNames(std::string_view last);
// `text` with "{cards}" in it replaced by the names --card takes, as
// "sb, sbpro, sb16, gus or none".
std::string WithCardNames(std::string_view text);

struct SoundCards {
    std::optional<machine::SbConfig> soundBlaster;
    std::optional<machine::GusConfig> ultraSound;
    std::vector<std::string> environment;  // "NAME=value" entries for the program
    // Why a setting of the environment builds no card, in words ("ULTRASND
    // '270,1,1,11,5': ..."); empty when every setting given builds its card.
    std::vector<std::string> noCard;
    // The program will play through a card that the PC does not carry: its
    // sound would be silence under the card's name.
    bool programCardMissing = false;
};

// `card` from the command line, if given; `hostEnvironment` as "NAME=value".
SoundCards ChooseSoundCards(std::optional<CardKind> card, const std::vector<std::string>& hostEnvironment);

// The card the program finds through a BLASTER value: the program's own
// reading of it (player::ReadBlaster, of the part of the value the program's
// environment holds), at the port, interrupt line and DMA channels it reads.
// None when the program reads no card, or settings that no card can have
// (interrupt line 1, an 8-bit DMA channel above 3, a 16-bit one outside 5..7).
std::optional<machine::SbConfig> BlasterCard(std::string_view value);

// The card the program finds through an ULTRASND value: the program's own
// reading of it (player::ReadUltraSnd), at the port and interrupt line it
// reads (line 0: the card's line is not wired, the program times with the
// system timer). None, with the reason in `why`, when the program reads no
// port, or one no UltraSound can be set to (270), or interrupt line 1.
std::optional<machine::GusConfig> UltraSoundCard(std::string_view value, std::string* why = nullptr);

void InstallSoundCards(machine::Machine& machine, const SoundCards& cards);

// The lines that say which settings built no card, each "PROGRAM: SETTING:
// why", the one of the card the program plays through ending in "no sound card".
std::string NoCardLines(std::string_view program, const SoundCards& cards);

// Hands whatever the cards have played up to now to the sound output.
void FlushSound(machine::Machine& machine);

}  // namespace host
