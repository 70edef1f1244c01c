/*
 * Decides which sound cards the virtual PC carries and which settings the program finds in its
 * environment. ChooseSoundCards takes the settings from the card table or from the host's
 * environment, has BlasterCard and UltraSoundCard turn each into a card, and gathers cards,
 * environment and complaints in one SoundCards. InstallSoundCards then fits those cards to the
 * machine, and NoCardLines makes the complaints into lines to print. A setting that yields no card
 * is still passed to the program, so the program can look for a card that is absent;
 * programCardMissing records that case.
 */
#include "host/config/sound_cards.h"

#include <array>

#include "platform/dos.h"
#include "player/selection.h"

namespace host {
namespace {

constexpr std::string_view kBlaster = "BLASTER";
constexpr std::string_view kUltraSnd = "ULTRASND";

// ChooseSoundCards uses a CardKind's value as an index into this table, so the rows must stand in
// the order of the enum's values; the order also sets that of the names in messages and help.
constexpr std::array<CardInfo, 5> kCards = {{
    {CardKind::Sb, "sb", kBlaster, "A220 I7 D1 T1", "Sound Blaster"},
    {CardKind::SbPro, "sbpro", kBlaster, "A220 I7 D1 T3", "Sound Blaster Pro"},
    {CardKind::Sb16, "sb16", kBlaster, "A220 I5 D1 H5 T6", "Sound Blaster 16"},
    {CardKind::Gus, "gus", kUltraSnd, "240,1,1,11,5", "UltraSound"},
    {CardKind::None, "none", "", "", "none"},
}};

// The jumper settings of the UltraSound: base ports 0x210..0x260
// in steps of 0x10, which keeps them clear of the system board's
// ports; interrupt lines 2..15; 8-bit DMA 0..3, 16-bit DMA 5..7.
constexpr std::uint32_t kFirstPort = 0x210;
constexpr std::uint32_t kLastGusPort = 0x260;

bool ValidPort(std::uint32_t port, std::uint32_t last) {
    return port >= kFirstPort && port <= last && (port & 0xF) == 0;
}
bool ValidIrq(std::uint32_t line) { return line >= 2 && line <= 15; }

// The value of NAME in "NAME=value" entries, if there.
std::optional<std::string_view> Lookup(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        // The test for '=' right after the name keeps a longer name that begins the same from
        // matching, and the size test keeps that index inside the entry. The view returned points
        // into the environment, which must outlive it.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return std::string_view(entry).substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool PortsOverlap(const machine::SbConfig& sb, const machine::GusConfig& gus) {
    const auto inside = [](std::uint32_t port, std::uint32_t first, std::uint32_t count) {
        // Two ranges meet when each starts before the other ends. A Sound Blaster at 0x220 takes
        // 0x220 to 0x22F: an UltraSound at 0x220 clashes with it, one at 0x240 does not, as 0x230
        // is not above 0x240.
        return port + 16 > first && port < first + count;
    };
    return inside(sb.port, gus.port, 16) || inside(sb.port, gus.port + 0x100u, 8);
}

}  // namespace

std::span<const CardInfo> Cards() { return kCards; }

std::optional<CardKind> ParseCardKind(std::string_view name) {
    for (const CardInfo& card : kCards) {
        if (card.name == name) {
            return card.kind;
        }
    }
    return std::nullopt;
}

std::string CardNames(std::string_view last) {
    std::string names;
    for (std::size_t i = 0; i < kCards.size(); ++i) {
        names.append(i == 0 ? "" : i + 1 == kCards.size() ? last : ", ").append(kCards[i].name);
    }
    return names;
}

std::string WithCardNames(std::string_view text) {
    constexpr std::string_view kMark = "{cards}";
    std::string out(text);
    if (const std::size_t at = out.find(kMark); at != std::string::npos) {
        out.replace(at, kMark.size(), CardNames(" or "));
    }
    return out;
}

std::optional<machine::SbConfig> BlasterCard(std::string_view value) {
    const player::BlasterReading r = player::ReadBlaster(value.substr(0, platform::kEnvValueLimit));
    // The sign of kind is tested first because irq and dma are then read without a test of their
    // own. A missing highDma is accepted, and config.dma16 then keeps its default.
    if (r.kind < 0 || !ValidIrq(*r.irq) || *r.dma > 3 || (r.highDma && (*r.highDma < 5 || *r.highDma > 7))) {
        return std::nullopt;
    }
    machine::SbConfig config;
    config.kind = r.kind == 5   ? machine::SbKind::Sixteen
                  : r.kind == 3 ? machine::SbKind::HighSpeed
                                : machine::SbKind::Original;
    config.port = *r.port;
    config.irq = *r.irq;
    config.dma8 = *r.dma;
    if (r.highDma) {
        config.dma16 = *r.highDma;
    }
    return config;
}

std::optional<machine::GusConfig> UltraSoundCard(std::string_view value, std::string* why) {
    const player::UltraSndReading r = player::ReadUltraSnd(value.substr(0, platform::kEnvValueLimit));
    std::string reason;
    if (!r.port) {
        reason = "the program reads no port from it (210 to 270 come first)";
    } else if (!ValidPort(*r.port, kLastGusPort)) {
        reason = "no UltraSound can be set to port 270 (210 to 260 only)";
    } else if (r.irq != 0 && !ValidIrq(r.irq)) {
        reason = "interrupt line 1 is the keyboard's, which no card can have";
    }
    if (!reason.empty()) {
        if (why != nullptr) {
            *why = reason;
        }
        return std::nullopt;
    }
    return machine::GusConfig{*r.port, static_cast<std::uint8_t>(r.irq)};
}

SoundCards ChooseSoundCards(std::optional<CardKind> card, const std::vector<std::string>& hostEnvironment) {
    SoundCards cards;
    std::optional<std::string_view> blaster = Lookup(hostEnvironment, kBlaster);
    std::optional<std::string_view> ultraSnd = Lookup(hostEnvironment, kUltraSnd);
    // A card asked for overrides both settings of the host; the default card comes in only when
    // neither is set. So '--card sbpro' on a host with ULTRASND set leaves just BLASTER=A220 I7 D1
    // T3, and 'none' leaves no setting and no complaint.
    if (card || (!blaster && !ultraSnd)) {
        const CardInfo& info = kCards[static_cast<std::size_t>(card.value_or(kDefaultCard))];
        blaster.reset();
        ultraSnd.reset();
        if (info.variable.empty()) {
            return cards;
        }
        (info.variable == kBlaster ? blaster : ultraSnd) = info.value;
    }
    // The program's environment lists the settings in the order DOS would
    // have them from a start-up file: the UltraSound's first.
    // The program takes the UltraSound when ULTRASND gives it a port, else
    // the Sound Blaster BLASTER gives it.
    bool programTakesUltraSound = false;
    bool programTakesBlaster = false;
    if (ultraSnd) {
        std::string why;
        cards.ultraSound = UltraSoundCard(*ultraSnd, &why);
        // Asks only whether the program reads a port, which is less than a card needs: port 270
        // counts here, though UltraSoundCard refuses it, and the program then looks for a card
        // that is not there.
        programTakesUltraSound = player::ReadUltraSnd(ultraSnd->substr(0, platform::kEnvValueLimit)).port.has_value();
        if (!cards.ultraSound) {
            cards.noCard.push_back(std::string(kUltraSnd) + " '" + std::string(*ultraSnd) + "': " + why);
        }
        cards.environment.push_back(std::string(kUltraSnd) + "=" + std::string(*ultraSnd));
    }
    // Must follow the UltraSound's part, whose card and programTakesUltraSound are both used
    // below.
    if (blaster) {
        const std::optional<machine::SbConfig> sb = BlasterCard(*blaster);
        programTakesBlaster =
            !programTakesUltraSound && player::ReadBlaster(blaster->substr(0, platform::kEnvValueLimit)).kind >= 0;
        // Two cards cannot answer the same ports: the UltraSound keeps them.
        if (sb && (!cards.ultraSound || !PortsOverlap(*sb, *cards.ultraSound))) {
            cards.soundBlaster = sb;
        } else {
            cards.noCard.push_back(std::string(kBlaster) + " '" + std::string(*blaster) + "': " +
                                   (sb ? "its ports are the UltraSound's"
                                       : "it describes no card the PC can carry (a port of 210 to 260, an interrupt "
                                         "line of 2 to 9, 8-bit DMA 1 to 3, a 16-bit DMA of 5 to 7)"));
        }
        cards.environment.push_back(std::string(kBlaster) + "=" + std::string(*blaster));
    }
    // A refused card matters only when it is the one the program would take: with a working
    // UltraSound, a BLASTER that clashes with it is noted but does not set this.
    cards.programCardMissing =
        (programTakesUltraSound && !cards.ultraSound) || (programTakesBlaster && !cards.soundBlaster);
    return cards;
}

void InstallSoundCards(machine::Machine& machine, const SoundCards& cards) {
    if (cards.ultraSound) {
        machine.installUltraSound(*cards.ultraSound);
    }
    if (cards.soundBlaster) {
        machine.installSoundBlaster(*cards.soundBlaster);
    }
}

std::string NoCardLines(std::string_view program, const SoundCards& cards) {
    std::string lines;
    for (std::size_t i = 0; i < cards.noCard.size(); ++i) {
        lines.append(program).append(": ").append(cards.noCard[i]);
        // Only the last line says that there is no sound card, so the words appear once when both
        // settings fail.
        lines.append(cards.programCardMissing && i + 1 == cards.noCard.size() ? ": no sound card\n" : "\n");
    }
    return lines;
}

void FlushSound(machine::Machine& machine) {
    if (machine.gus) {
        machine.gus->flush();
    }
    if (machine.soundBlaster) {
        machine.soundBlaster->flush();
    }
}

}  // namespace host
