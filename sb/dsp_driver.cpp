#include "sb/dsp_driver.h"

#include <array>
#include <initializer_list>

#include "platform/bios.h"
#include "platform/interrupts.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "sb/mixer.h"

namespace sb {

namespace {

constexpr std::uint16_t kResetPort = 0x6;
constexpr std::uint16_t kWritePort = 0xC;
constexpr std::uint16_t kAck8Port = 0xE;
constexpr std::uint16_t kAck16Port = 0xF;
constexpr std::uint8_t kWriteBusy = 0x80;

constexpr std::uint8_t kSetTimeConstant = 0x40;
constexpr std::uint8_t kSpeakerOn = 0xD1;
constexpr std::uint8_t kSpeakerOff = 0xD3;
constexpr std::uint8_t kHalt8 = 0xD0;
constexpr std::uint8_t kHalt16 = 0xD5;
constexpr std::uint8_t kLengthLow = kBlockCount8 & 0xFF;
constexpr std::uint8_t kLengthHigh = kBlockCount8 >> 8;

constexpr std::uint32_t kMicrosecondsPerSecond = 1000000;
// The reset waits on the BIOS tick count, polled this often in virtual
// time. Without a running system timer the count never moves; the wait
// then gives up after a few ticks' time instead of hanging.
constexpr machine::Nanoseconds kTickPoll = 10000;
constexpr machine::Nanoseconds kTickWaitLimit = 4 * 54925000LL;

// The command bytes of each kind; lo and hi of the block length in place.
struct KindCommands {
    std::initializer_list<std::uint8_t> play;
    std::uint16_t ackPort;
    std::initializer_list<std::uint8_t> stop;
};
constexpr KindCommands kNormalSpeed{{0x14, kLengthLow, kLengthHigh}, kAck8Port, {kSpeakerOff, kHalt8}};
constexpr KindCommands kHighSpeed{
    {0x48, kLengthLow, kLengthHigh, 0x91}, kAck8Port, {kSpeakerOff, kHalt8, 0xDA, kHalt8}};
constexpr KindCommands kSixteenBit{
    {0xB0, 0x00, kLengthLow, kLengthHigh}, kAck16Port, {kSpeakerOff, kHalt16, 0xD9, kHalt16}};
constexpr int kHighSpeedKind = player::device_kind::kBlasterHighSpeed;
constexpr int kSixteenBitKind = player::device_kind::kBlaster16;

const KindCommands& CommandsOf(const player::Player& p) {
    switch (p.config.deviceKind) {
        case kHighSpeedKind:
            return kHighSpeed;
        case kSixteenBitKind:
            return kSixteenBit;
        default:
            return kNormalSpeed;
    }
}

// The 8237 ports of one channel.
struct DmaPorts {
    std::uint16_t address;
    std::uint16_t count;
    std::uint16_t page;
    std::uint16_t mask;
    std::uint16_t mode;
    std::uint16_t flipFlop;
};
constexpr std::array<DmaPorts, 8> kDmaPorts = {{
    {0x00, 0x01, 0x87, 0x0A, 0x0B, 0x0C},
    {0x02, 0x03, 0x83, 0x0A, 0x0B, 0x0C},
    {0x04, 0x05, 0x81, 0x0A, 0x0B, 0x0C},
    {0x06, 0x07, 0x82, 0x0A, 0x0B, 0x0C},
    {0xC0, 0xC2, 0x8F, 0xD4, 0xD6, 0xD8},
    {0xC4, 0xC6, 0x8B, 0xD4, 0xD6, 0xD8},
    {0xC8, 0xCA, 0x89, 0xD4, 0xD6, 0xD8},
    {0xCC, 0xCE, 0x8A, 0xD4, 0xD6, 0xD8},
}};
constexpr std::uint8_t kSingleReadMode = 0x48;  // single transfer, increment, no auto-initialise, memory to device

int ChannelOf(const player::Player& p) { return p.config.dma & 7; }
const DmaPorts& PortsOf(const player::Player& p) { return kDmaPorts[static_cast<std::size_t>(ChannelOf(p))]; }

void Write(player::Player& p, std::uint16_t port, std::uint8_t value) { p.pc.machine.bus.write8(port, value); }
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

void WaitForNextTick(player::Player& p) {
    machine::Machine& m = p.pc.machine;
    const std::uint32_t start = p.pc.bios.tickCount();
    for (machine::Nanoseconds waited = 0; p.pc.bios.tickCount() == start && waited < kTickWaitLimit;
         waited += kTickPoll) {
        m.wait(kTickPoll);
    }
}

void WriteAll(player::Player& p, std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        DspWrite(p, b);
    }
}

// Address, page and unmask: the steps DmaProgram and DmaRearm share.
void PointChannel(player::Player& p, bool program) {
    const DmaPorts& ports = PortsOf(p);
    const int ch = ChannelOf(p);
    const bool words = ch >= 4;
    const std::uint16_t address = static_cast<std::uint16_t>(p.sb.dmaAddress + p.sb.halfOffset);
    Write(p, ports.mask, static_cast<std::uint8_t>(ch | 4));
    Write(p, ports.flipFlop, 0);
    if (program) {
        Write(p, ports.mode, static_cast<std::uint8_t>(kSingleReadMode + (ch & 3)));
    }
    Write(p, ports.address, Low(address));
    Write(p, ports.address, High(address));
    Write(p, ports.page, p.sb.dmaPage);
    if (program) {
        const std::uint16_t count = words ? kBlockCount16 : kBlockCount8;
        Write(p, ports.count, Low(count));
        Write(p, ports.count, High(count));
    }
    Write(p, ports.mask, static_cast<std::uint8_t>(ch & 3));
}

std::uint16_t WholeMicrosecondRate(std::uint16_t rate) {
    return static_cast<std::uint16_t>(kMicrosecondsPerSecond / (kMicrosecondsPerSecond / rate));
}

}  // namespace

void DspWrite(player::Player& p, std::uint8_t value) {
    machine::PortBus& bus = p.pc.machine.bus;
    const std::uint16_t port = static_cast<std::uint16_t>(p.config.port + kWritePort);
    for (int count = kDspWriteTries - 1; count > 0; --count) {
        if ((bus.read8(port) & kWriteBusy) == 0) {
            break;
        }
    }
    bus.write8(port, value);
}

void DspReset(player::Player& p) {
    const std::uint16_t port = static_cast<std::uint16_t>(p.config.port + kResetPort);
    Write(p, port, 1);
    WaitForNextTick(p);
    Write(p, port, 0);
    WaitForNextTick(p);
}

void SpeakerOn(player::Player& p) { DspWrite(p, kSpeakerOn); }
void HaltDma8(player::Player& p) { DspWrite(p, kHalt8); }

void PlayFirstBlock(player::Player& p) {
    DspWrite(p, kSetTimeConstant);
    DspWrite(p, TimeConstant(p.config.mixRate));
    WriteAll(p, CommandsOf(p).play);
}

void PlayNextBlock(player::Player& p) {
    const KindCommands& kind = CommandsOf(p);
    p.pc.machine.bus.read8(static_cast<std::uint16_t>(p.config.port + kind.ackPort));
    WriteAll(p, kind.play);
}

void StopDsp(player::Player& p) {
    WriteAll(p, CommandsOf(p).stop);
    DspReset(p);
}

void DmaProgram(player::Player& p) { PointChannel(p, true); }
void DmaRearm(player::Player& p) { PointChannel(p, false); }
void DmaMask(player::Player& p) { Write(p, PortsOf(p).mask, static_cast<std::uint8_t>(ChannelOf(p) | 4)); }

void SbStart(player::Player& p) {
    player::SoundConfig& c = p.config;
    if (c.mixRate > c.maxRate) {
        c.mixRate = c.maxRate;
    }
    if (c.mixRate == 0) {
        // A rate of 0 would divide by zero below; the card's own default.
        c.mixRate = player::SoundConfig{}.mixRate;
    }
    c.mixRate = WholeMicrosecondRate(c.mixRate);
    SetUpMixer(p);

    machine::PortBus& bus = p.pc.machine.bus;
    bus.read8(static_cast<std::uint16_t>(c.port + kAck8Port));
    if (c.deviceKind == kSixteenBitKind) {
        bus.read8(static_cast<std::uint16_t>(c.port + kAck16Port));
    }
    DspReset(p);
    SpeakerOn(p);
    if (c.deviceKind == kSixteenBitKind) {
        DspWrite(p, kHalt16);
    } else {
        HaltDma8(p);
    }
    DmaMask(p);
    p.pc.dos.setVector(p.deviceVector, machine::InterruptHandler{&SbInterruptHandler, &p});
    DmaProgram(p);
    PlayFirstBlock(p);
}

void SbStop(player::Player& p) {
    DmaMask(p);
    StopDsp(p);
    ReleaseMixer(p);
}

void SbInterruptHandler(void* context) {
    player::Player& p = *static_cast<player::Player*>(context);
    machine::Machine& m = p.pc.machine;
    DmaRearm(p);
    PlayNextBlock(p);
    m.cpu.sti();
    p.sb.halfOffset = p.sb.halfOffset == 0 ? kBlockLength : 0;
    MixBlock(p);
    platform::EndOfInterrupt(m, p.config.irq & 0x0F);
}

}  // namespace sb
