#include "player/selection.h"

#include <array>
#include <charconv>

#include "gus/gus_access.h"
#include "player_state/device_codes.h"
#include "sb/dsp_driver.h"

namespace player {

namespace {

constexpr std::uint16_t kHighestIrq = 15;

struct PortCode {
    std::int16_t code;
    std::uint16_t port;
    bool blaster;  // the Sound Blaster may sit there too
};
constexpr std::array<PortCode, 7> kPortCodes = {{{210, 0x210, true},
                                                 {220, 0x220, true},
                                                 {230, 0x230, true},
                                                 {240, 0x240, true},
                                                 {250, 0x250, true},
                                                 {260, 0x260, true},
                                                 {270, 0x270, false}}};

// What each Sound Blaster kind runs at: the highest mixing rate and the
// factor of the mixer's buffer sizes.
struct BlasterKind {
    std::int16_t kind;
    std::uint16_t maxRate;
    std::uint16_t outputFrameFactor;
};
constexpr std::array<BlasterKind, 4> kBlasterKinds = {{{device_kind::kBlaster, 22222, 2},
                                                       {device_kind::kBlasterHighSpeed, 45454, 2},
                                                       {device_kind::kBlasterKind4, 45454, 2},
                                                       {device_kind::kBlaster16, 45454, 4}}};

// The BLASTER type field to the kind; types not listed give kind 2.
struct BlasterType {
    std::int16_t type;
    std::int16_t kind;
};
constexpr std::array<BlasterType, 3> kBlasterTypes = {
    {{2, device_kind::kBlasterHighSpeed}, {3, device_kind::kBlasterHighSpeed}, {6, device_kind::kBlaster16}}};
constexpr std::int16_t kBlasterDefaultKind = device_kind::kBlaster;

bool IsBlasterKind(std::int16_t kind) {
    const int low = kind & 0xFF;
    return low >= 2 && low <= 5;
}

// `length` characters after the first `letter` of v, or from the start of v
// when it holds no such letter.
std::string_view AfterLetter(std::string_view v, char letter, std::size_t length) {
    const std::size_t at = v.find(letter);
    const std::size_t start = at == std::string_view::npos ? 0 : at + 1;
    return start < v.size() ? v.substr(start, length) : std::string_view{};
}

// Everything up to and including the first comma goes; nothing without one.
std::string_view DropField(std::string_view v) {
    const std::size_t comma = v.find(',');
    return comma == std::string_view::npos ? v : v.substr(comma + 1);
}

}  // namespace

std::string UpperCaseCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::int16_t ReadNumber(std::string_view piece) { return TryReadNumber(piece).value_or(0); }

std::optional<std::int16_t> TryReadNumber(std::string_view piece) {
    while (!piece.empty() && piece.front() == ' ') {
        piece.remove_prefix(1);
    }
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') {
            return std::nullopt;
        }
    }
    std::int16_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> PortFromCode(std::int16_t code, bool ultraSound) {
    for (const PortCode& p : kPortCodes) {
        if (p.code == code && (ultraSound || p.blaster)) {
            return p.port;
        }
    }
    return std::nullopt;
}

// Layout: port, playback DMA, record DMA, card interrupt, MIDI interrupt,
// such as 240,1,1,11,5. Only the port and the card interrupt are used.
UltraSndReading ReadUltraSnd(std::string_view value) {
    UltraSndReading r;
    const std::string v = UpperCaseCopy(value);
    r.port = PortFromCode(ReadNumber(std::string_view(v).substr(0, 3)), true);
    if (!r.port) {
        return r;
    }
    std::string_view rest = v;
    for (int i = 0; i < 3; ++i) {
        rest = DropField(rest);
    }
    // The field counts only when a comma (the MIDI field) follows it.
    const std::size_t comma = rest.find(',');
    const std::int16_t irq = comma == std::string_view::npos ? 0 : ReadNumber(rest.substr(0, comma));
    // Beyond the 16 lines of the two controllers there is no interrupt.
    r.irq = irq > 0 && irq <= kHighestIrq ? static_cast<std::uint16_t>(irq) : 0;
    return r;
}

std::uint16_t ParseUltraSnd(Player& player) {
    SoundConfig& c = player.config;
    const UltraSndReading r = ReadUltraSnd(player.pc.dos.getEnv("ULTRASND"));
    if (!r.port) {
        return 0;
    }
    if (c.irq == 0) {
        c.irq = r.irq;
    }
    c.port = *r.port;
    return *r.port;
}

// Layout: letter-tagged fields in any order, such as A220 I5 D1 H5 T6. The
// interrupt, DMA and type fields are one character each.
BlasterReading ReadBlaster(std::string_view value) {
    BlasterReading r;
    const std::string v = UpperCaseCopy(value);
    const std::optional<std::uint16_t> port = PortFromCode(ReadNumber(AfterLetter(v, 'A', 3)), false);
    if (!port) {
        return r;
    }
    const std::int16_t irq = ReadNumber(AfterLetter(v, 'I', 1));
    if (irq == 0) {
        return r;
    }
    r.irq = static_cast<std::uint16_t>(irq);
    const std::int16_t dma = ReadNumber(AfterLetter(v, 'D', 1));
    if (dma == 0) {
        return r;
    }
    r.dma = static_cast<std::uint16_t>(dma);
    r.port = *port;
    const std::int16_t type = ReadNumber(AfterLetter(v, 'T', 1));
    std::int16_t kind = kBlasterDefaultKind;
    for (const BlasterType& t : kBlasterTypes) {
        if (t.type == type) {
            kind = t.kind;
        }
    }
    if (kind == device_kind::kBlaster16) {
        const std::int16_t highDma = ReadNumber(AfterLetter(v, 'H', 1));
        if (highDma == 0) {
            return r;
        }
        r.highDma = static_cast<std::uint16_t>(highDma);
    }
    r.kind = kind;
    return r;
}

std::int16_t ParseBlaster(Player& player) {
    SoundConfig& c = player.config;
    const BlasterReading r = ReadBlaster(player.pc.dos.getEnv("BLASTER"));
    if (r.irq) {
        c.irq = *r.irq;
    }
    if (r.dma) {
        c.dma = *r.dma;
        c.port = *r.port;
    }
    if (r.highDma) {
        c.dma = *r.highDma;
    }
    if (r.kind != device_kind::kNone) {
        c.deviceKind = r.kind;
    }
    return r.kind;
}

std::int16_t SelectDevice(Player& player, std::uint16_t requested) {
    SoundConfig& c = player.config;
    c.deviceKind = device_kind::kNone;
    if ((requested == 0 || requested == 1) && ParseUltraSnd(player) != 0) {
        c.deviceKind = device_kind::kUltraSound;
        return device_kind::kUltraSound;
    }
    const int low = requested & 0xFF;
    if (low == 0 || (low >= 2 && low <= 5)) {
        if (ParseBlaster(player) != device_kind::kNone) {
            return c.deviceKind;
        }
        c.deviceKind = device_kind::kNone;
    }
    // The probe leaves `port` at the card that answered or at the last port
    // tried; a card at 0x270 counts only when ULTRASND names it.
    if (requested == 1) {
        gus::FindUltraSound(player);
        if (c.port > 0x200 && c.port <= 0x260) {
            c.deviceKind = device_kind::kUltraSound;
            return device_kind::kUltraSound;
        }
    }
    return device_kind::kNone;
}

void InitDevice(Player& player, std::int16_t kind) {
    SoundConfig& c = player.config;
    if (kind == device_kind::kUltraSound) {
        c.outputMode = output_mode::kUltraSound;
        gus::FindUltraSound(player);
        gus::GusReset(player);
        gus::GusReset(player);
        gus::AttachGusMemory(player);
        return;
    }
    if (!IsBlasterKind(kind)) {
        return;
    }
    c.outputMode = output_mode::kMixing;
    player.outputFrameFactor = 2;
    // The rates follow the kind the record holds, not the argument.
    for (const BlasterKind& k : kBlasterKinds) {
        if (k.kind == c.deviceKind) {
            c.maxRate = k.maxRate;
            player.outputFrameFactor = k.outputFrameFactor;
        }
    }
    sb::DspReset(player);
    sb::SpeakerOn(player);
    sb::HaltDma8(player);
}

}  // namespace player
