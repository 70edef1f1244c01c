#include "gus/gus_timing.h"

#include <algorithm>
#include <array>

#include "gus/gus_access.h"
#include "gus/gus_voices.h"
#include "player_state/player.h"
#include "replay/sequencer.h"

namespace gus {

namespace {

constexpr std::uint16_t kPitMode = 0x43;
constexpr std::uint16_t kPitChannel0 = 0x40;
constexpr std::uint8_t kChannel0SquareWave = 0x36;
constexpr std::uint16_t kMasterCommand = 0x20;
constexpr std::uint16_t kSlaveCommand = 0xA0;
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kMixIrqLatch = 0x49;  // line out on, latches on, base + 0xB reaches the IRQ latch
constexpr int kStartVoices = 14;

struct LatchCode {
    std::uint16_t irq;
    std::uint8_t code;
};
constexpr std::array<LatchCode, 7> kLatchCodes = {{{2, 1}, {5, 2}, {3, 3}, {7, 4}, {11, 5}, {12, 6}, {15, 7}}};
constexpr std::uint8_t kUnknownLineCode = 5;

player::Player& PlayerOf(void* context) { return *static_cast<player::Player*>(context); }
bool CardTimed(const player::Player& p) { return p.config.irq != 0; }

void EndOfInterrupt(player::Player& p) {
    machine::PortBus& bus = p.pc.machine.bus;
    if (p.config.irq > 7) {
        bus.write8(kSlaveCommand, kEoi);
    }
    bus.write8(kMasterCommand, kEoi);
}

}  // namespace

std::uint8_t IrqLatchValue(std::uint16_t irq) {
    for (const LatchCode& l : kLatchCodes) {
        if (l.irq == irq) {
            return l.code;
        }
    }
    return kUnknownLineCode;
}

void SetPitDivisor(player::Player& player, std::uint16_t divisor) {
    machine::Machine& m = player.pc.machine;
    const bool was = m.cpu.saveFlagsAndDisable();
    m.bus.write8(kPitMode, kChannel0SquareWave);
    m.bus.write8(kPitChannel0, static_cast<std::uint8_t>(divisor & 0xFF));
    m.bus.write8(kPitChannel0, static_cast<std::uint8_t>(divisor >> 8));
    m.cpu.restoreFlags(was);
}

void GusStart(player::Player& player) {
    player.musicTiming = {&GusMusicTiming, &player};
    machine::Machine& m = player.pc.machine;
    const std::uint16_t base = player.config.port;
    GusSetActiveVoices(player, kStartVoices - 1);
    if (!CardTimed(player)) {
        player.pc.dos.setVector(player.deviceVector, {&PitTimerHandler, &player});
    } else {
        m.bus.write8(base + kMixControl, kMixIrqLatch);
        m.bus.write8(base + kLatchControl, IrqLatchValue(player.config.irq));
        GusTimerStop(player);
        player.pc.dos.setVector(player.deviceVector, {&GusTimerHandler, &player});
    }
    for (int v = 0; v < kStartVoices; ++v) {
        GusSetVolume(player, v, 0);
        GusSetPan(player, v, player.play.voices[static_cast<std::size_t>(v)].pan);
        GusStopVoice(player, v);
        GusSetPosition(player, v, 0);
    }
    player.play.song.timerUnitsPerTick = kDefaultUnitsPerTick;
    player.gus.tickUnitsLeft = kDefaultUnitsPerTick;
    player.gus.pitDivisor = kPitMusicDivisor;
    if (!CardTimed(player)) {
        SetPitDivisor(player, kPitMusicDivisor);
    } else {
        GusTimerStop(player);
        GusTimerStart(player, kTimerUnits);
    }
}

void GusStop(player::Player& player) {
    player.musicTiming = {};
    player.gus.pitDivisor = kPitNormalDivisor;
    if (CardTimed(player)) {
        GusTimerStop(player);
    } else {
        SetPitDivisor(player, kPitNormalDivisor);
    }
    const int count = std::clamp<int>(player.play.song.lastVoice + 1, 0, static_cast<int>(player.play.voices.size()));
    for (int v = 0; v < count; ++v) {
        // Parked on the two zero bytes at the start of card memory.
        GusSetVolume(player, v, 0);
        GusPlayVoice(player, v, kModeOnce, 0, 0, 1);
        GusStopVoice(player, v);
    }
    GusResetForExit(player);
}

void TickCountdown(player::Player& player) {
    GusRampWatch(player);
    std::uint16_t& left = player.gus.tickUnitsLeft;
    left = static_cast<std::uint16_t>(left - kUnitsPerInterrupt);
    if (left < kUnitsPerInterrupt) {
        GusUpdateVoices(player);
        if (player.play.song.playing != 0) {
            replay::ReplayContext context = player::ReplayContextOf(player);
            replay::SequencerTick(context);
        }
        left = static_cast<std::uint16_t>(left + player.play.song.timerUnitsPerTick);
    }
}

void PitTimerHandler(void* context) {
    player::Player& player = PlayerOf(context);
    machine::Cpu& cpu = player.pc.machine.cpu;
    const bool was = cpu.saveFlagsAndDisable();
    TickCountdown(player);
    const std::uint16_t before = player.gus.biosTickAccumulator;
    player.gus.biosTickAccumulator = static_cast<std::uint16_t>(before + player.gus.pitDivisor);
    const machine::InterruptHandler previous = player.savedVector;
    if (player.gus.biosTickAccumulator < before && previous) {
        // The system clock's own handler counts its tick and ends the interrupt.
        previous.fn(previous.context);
    } else {
        player.pc.machine.bus.write8(kMasterCommand, kEoi);
    }
    cpu.restoreFlags(was);
}

void GusTimerHandler(void* context) {
    player::Player& player = PlayerOf(context);
    machine::Machine& m = player.pc.machine;
    m.cpu.sti();
    const std::uint8_t status = m.bus.read8(player.config.port + kIrqStatus);
    if ((status & kStatusTimer1) != 0) {
        const GusPorts& ports = player.gus.ports;
        const bool was = m.cpu.saveFlagsAndDisable();
        m.bus.write8(ports.registerSelectPort, kRegTimerControl);
        m.bus.write8(ports.dataHighPort, 0);
        m.bus.write8(ports.dataHighPort, kTimer1Enable);
        m.cpu.restoreFlags(was);
        TickCountdown(player);
    }
    EndOfInterrupt(player);
}

void GusMusicTiming(void* card, std::uint16_t unitsPerTick) {
    player::Player& player = PlayerOf(card);
    if (CardTimed(player)) {
        GusTimerStop(player);
    }
    const int index = std::clamp<int>(player.play.song.lastVoice + 1, 0, static_cast<int>(GusRateTable.size()) - 1);
    player.gus.gusRate = GusRateTable[static_cast<std::size_t>(index)];
    GusSetActiveVoices(player, player.play.song.lastVoice);
    machine::Cpu& cpu = player.pc.machine.cpu;
    cpu.cli();
    player.play.song.timerUnitsPerTick = unitsPerTick;
    player.gus.tickUnitsLeft = unitsPerTick;
    if (CardTimed(player)) {
        GusTimerStop(player);
        GusTimerStart(player, kTimerUnits);
    }
    cpu.sti();
}

}  // namespace gus
