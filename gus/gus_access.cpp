#include "gus/gus_access.h"

#include "player_state/player.h"

namespace gus {

namespace {

constexpr int kDelayReads = 7;
constexpr int kResetDelays = 10;
constexpr int kVoiceCount = 32;
constexpr std::int16_t kFewestHighest = 13;  // the card never runs fewer than 14 voices
constexpr std::uint8_t kActiveVoicesBits = 0xC0;
constexpr std::uint32_t kAddressMask = 0xFFFFFF;

constexpr std::uint8_t kResetHold = 0;
constexpr std::uint8_t kResetRun = 1;
constexpr std::uint8_t kResetRunDacIrq = 7;

// Mix control values: line in off, line out on (or both on); latches enabled;
// bit 6 picks which latch base + 0xB reaches.
constexpr std::uint8_t kMixDmaLatch = 0x0B;
constexpr std::uint8_t kMixLineOut = 0x09;
constexpr std::uint8_t kMixLinesOn = 0x08;

// Voice registers the silencing touches.
constexpr std::uint8_t kRegVoiceControl = 0x00;
constexpr std::uint8_t kRegCurrentHigh = 0x0A;
constexpr std::uint8_t kRegCurrentLow = 0x0B;
constexpr std::uint8_t kRegVolume = 0x09;
constexpr std::uint8_t kRegVolumeControl = 0x0D;
constexpr std::uint8_t kStop = 2;

machine::Machine& M(player::Player& p) { return p.pc.machine; }
std::uint16_t Base(const player::Player& p) { return p.config.port; }

void Out8(player::Player& p, std::uint16_t offset, std::uint8_t value) { M(p).bus.write8(Base(p) + offset, value); }
std::uint8_t In8(player::Player& p, std::uint16_t offset) { return M(p).bus.read8(Base(p) + offset); }

// Select and data with interrupts off around the pair.
class InterruptsOff {
public:
    explicit InterruptsOff(player::Player& p) : cpu_(p.pc.machine.cpu), was_(cpu_.saveFlagsAndDisable()) {}
    ~InterruptsOff() { cpu_.restoreFlags(was_); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    machine::Cpu& cpu_;
    bool was_;
};

void SetDramAddress(player::Player& p, std::uint32_t address) {
    GusWrite16(p, kRegDramLow, static_cast<std::uint16_t>(address & 0xFFFF));
    GusWrite8(p, kRegDramHigh, static_cast<std::uint8_t>(address >> 16));
}

void SilenceAllVoices(player::Player& p) {
    for (int v = 0; v < kVoiceCount; ++v) {
        Out8(p, kVoiceSelect, static_cast<std::uint8_t>(v));
        GusWrite8(p, kRegVoiceControl, kStop);
        GusWrite8(p, kRegVolumeControl, kStop);
        GusWrite16(p, kRegCurrentHigh, 0);
        GusWrite16(p, kRegCurrentLow, 0);
        GusWrite16(p, kRegVolume, 0);
    }
}

void ClearDmaTimerSampling(player::Player& p) {
    GusWrite8(p, kRegDramDma, 0);
    GusWrite8(p, kRegTimerControl, 0);
    GusWrite8(p, kRegSampling, 0);
}

std::uint8_t MemoryPeek(void* self, std::uint32_t address) {
    return GusPeek(*static_cast<player::Player*>(self), address);
}
void MemoryPoke(void* self, std::uint32_t address, std::uint8_t value) {
    GusPoke(*static_cast<player::Player*>(self), address, value);
}
void MemoryUpload(void* self, const std::uint8_t* source, std::uint32_t address, std::uint32_t count) {
    UploadToDram(*static_cast<player::Player*>(self), source, address, count);
}

}  // namespace

void GusWrite8(player::Player& player, std::uint8_t reg, std::uint8_t value) {
    Out8(player, kRegisterSelect, reg);
    Out8(player, kDataHigh, value);
}

void GusWrite16(player::Player& player, std::uint8_t reg, std::uint16_t value) {
    Out8(player, kRegisterSelect, reg);
    M(player).bus.write16(Base(player) + kDataLow, value);
}

void GusDelay(player::Player& player) {
    for (int i = 0; i < kDelayReads; ++i) {
        In8(player, kDelayPort);
    }
}

std::uint8_t GusPeek(player::Player& player, std::uint32_t address) {
    InterruptsOff off(player);
    SetDramAddress(player, address);
    return In8(player, kDramData);
}

void GusPoke(player::Player& player, std::uint32_t address, std::uint8_t value) {
    InterruptsOff off(player);
    SetDramAddress(player, address);
    Out8(player, kDramData, value);
}

bool GusProbe(player::Player& player, std::uint16_t candidate) {
    const std::uint16_t remembered = player.config.port;
    player.config.port = candidate;
    {
        InterruptsOff off(player);
        GusWrite8(player, kRegReset, kResetHold);
    }
    GusDelay(player);
    GusDelay(player);
    {
        InterruptsOff off(player);
        GusWrite8(player, kRegReset, kResetRun);
    }
    GusPoke(player, 0, 0xAA);
    GusPoke(player, 0x100, 0x55);
    const std::uint8_t v = GusPeek(player, 0);
    player.config.port = remembered;
    return v == 0xAA;
}

void FindUltraSound(player::Player& player) {
    std::uint16_t& port = player.config.port;
    if (port < kFirstCandidate) {
        for (std::uint16_t candidate = kFirstCandidate; candidate <= kLastCandidate; candidate += 0x10) {
            port = candidate;
            if (GusProbe(player, candidate)) {
                break;
            }
        }
    }
    GusPorts& t = player.gus.ports;
    t.voiceSelectPort = static_cast<std::uint16_t>(port + kVoiceSelect);
    t.registerSelectPort = static_cast<std::uint16_t>(port + kRegisterSelect);
    t.dataLowPort = static_cast<std::uint16_t>(port + kDataLow);
    t.dataHighPort = static_cast<std::uint16_t>(port + kDataHigh);
    t.dramDataPort = static_cast<std::uint16_t>(port + kDramData);
}

void GusReset(player::Player& player) {
    {
        InterruptsOff off(player);
        GusWrite8(player, kRegReset, kResetHold);
        for (int i = 0; i < kResetDelays; ++i) {
            GusDelay(player);
        }
        GusWrite8(player, kRegReset, kResetRun);
        for (int i = 0; i < kResetDelays; ++i) {
            GusDelay(player);
        }
        GusWrite8(player, kRegDramDma, 0);
        In8(player, kIrqStatus);  // clears pending interrupt state
        GusDelay(player);
        ClearDmaTimerSampling(player);
        GusDelay(player);
        In8(player, kIrqStatus);
    }
    {
        // DRAM bytes 0 and 1 hold the silence stopped voices rest on.
        InterruptsOff off(player);
        GusWrite8(player, kRegDramHigh, 0);
        GusWrite16(player, kRegDramLow, 0);
        Out8(player, kDramData, 0);
        GusWrite16(player, kRegDramLow, 1);
        Out8(player, kDramData, 0);
    }
    GusSetActiveVoices(player, kFewestHighest);
    InterruptsOff off(player);
    In8(player, kIrqStatus);
    GusDelay(player);
    GusWrite8(player, kRegReset, kResetRunDacIrq);
    GusDelay(player);
    Out8(player, kRegisterControl, 5);
    Out8(player, kMixControl, kMixDmaLatch);
    Out8(player, kLatchControl, 0);
    Out8(player, kRegisterControl, 0);
    GusDelay(player);
    Out8(player, kMixControl, kMixLineOut);
}

void GusResetForExit(player::Player& player) {
    GusReset(player);
    Out8(player, kMixControl, kMixLinesOn);
}

void GusSetActiveVoices(player::Player& player, std::int16_t highest) {
    InterruptsOff off(player);
    SilenceAllVoices(player);
    if (highest < kFewestHighest) {
        highest = kFewestHighest;
    }
    if (highest > kVoiceCount - 1) {
        highest = kVoiceCount - 1;
    }
    ClearDmaTimerSampling(player);
    GusWrite8(player, kRegActiveVoices, static_cast<std::uint8_t>(highest | kActiveVoicesBits));
    SilenceAllVoices(player);
    ClearDmaTimerSampling(player);
}

void GusTimerStart(player::Player& player, std::uint16_t units) {
    InterruptsOff off(player);
    In8(player, kIrqStatus);
    GusWrite8(player, kRegTimer1Count, static_cast<std::uint8_t>(256 - units));
    GusWrite8(player, kRegTimerControl, kTimer1Enable);
    Out8(player, kTimerControl, 4);
    Out8(player, kTimerData, 1);
    // Drops a pending timer 1 interrupt and enables it again.
    Out8(player, kRegisterSelect, kRegTimerControl);
    Out8(player, kDataHigh, 0);
    Out8(player, kDataHigh, kTimer1Enable);
}

void GusTimerStop(player::Player& player) {
    InterruptsOff off(player);
    In8(player, kIrqStatus);
    GusWrite8(player, kRegTimerControl, 0);
    Out8(player, kTimerControl, 4);
    Out8(player, kTimerData, 0x80);
    In8(player, kIrqStatus);
}

void UploadToDram(player::Player& player, const std::uint8_t* source, std::uint32_t address, std::uint32_t count) {
    const bool timed = player.config.irq != 0;
    if (timed) {
        GusTimerStop(player);
    }
    address &= kAddressMask;
    {
        InterruptsOff off(player);
        GusWrite8(player, kRegDramHigh, static_cast<std::uint8_t>(address >> 16));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        InterruptsOff off(player);
        const auto low = static_cast<std::uint16_t>(address & 0xFFFF);
        GusWrite16(player, kRegDramLow, low);
        if (low == 0) {
            GusWrite8(player, kRegDramHigh, static_cast<std::uint8_t>(address >> 16));
        }
        Out8(player, kDramData, source[i]);
        address = (address + 1) & kAddressMask;
    }
    if (timed) {
        GusTimerStart(player, kTimerUnits);
    }
}

void AttachGusMemory(player::Player& player) {
    player.gusMemory = player::GusMemory{&player, &MemoryPeek, &MemoryPoke, &MemoryUpload};
}

}  // namespace gus
