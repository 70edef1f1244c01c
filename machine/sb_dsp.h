// The DSP of a Sound Blaster family card, with the digital output path only.
//
// Ports relative to the base: +6 reset, +0xA read data, +0xC write command or
// data (a read gives bit 7 = busy), +0xE read: bit 7 = data waiting, and the
// 8-bit interrupt acknowledge; +0xF read: the 16-bit interrupt acknowledge.
//
// A block starts with its command: the DSP takes the whole block through its
// DMA channel at once, plays it at its rate in virtual time, hands the played
// samples to the sound output as signed 16-bit, and raises its IRQ when the
// last sample has played (not again while one is still unacknowledged). A
// channel that runs dry before the block is whole leaves the DSP waiting: it
// plays what came and never interrupts.
//
// Three kinds of card: the first cards (8-bit single-cycle and auto-initialise
// output), the high-speed cards (as those, plus 0x48 / 0x90 / 0x91), and the
// 16-bit cards (all of those, plus the 0xB0 and 0xC0 families and their
// rate, pause and exit commands). A command a kind does not know is taken in
// with its argument bytes and ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/clock.h"
#include "machine/dma.h"
#include "machine/pic.h"
#include "machine/port_bus.h"
#include "machine/sound_output.h"
#include "machine/zeroed_array.h"

namespace machine {

enum class SbKind : std::uint8_t {
    Original,   // 8-bit output at normal speed
    HighSpeed,  // 8-bit output up to 45 kHz through the high-speed commands
    Sixteen,    // 16-bit output as well
};

struct SbConfig {
    SbKind kind = SbKind::Sixteen;
    std::uint16_t port = 0x220;
    int irq = 5;
    int dma8 = 1;
    int dma16 = 5;
    bool operator==(const SbConfig&) const = default;
};

class SbDsp {
public:
    static constexpr Nanoseconds kResetDelay = 20000;  // from the end of reset to the ready byte
    static constexpr std::uint8_t kReadyByte = 0xAA;
    static constexpr std::size_t kMaxBlockBytes = 65536 * 2;  // 65536 samples of 16 bits

    struct Block {
        bool active = false;
        bool sixteenBit = false;
        bool isSigned = false;
        bool autoInit = false;
        bool highSpeed = false;
        bool paused = false;
        int channels = 1;
        std::uint32_t frames = 0;     // the block's length
        std::uint32_t available = 0;  // frames the DMA channel delivered
        std::uint32_t emitted = 0;    // frames handed to the sound output
        std::uint32_t baseFrame = 0;  // frames played before `start`
        Nanoseconds start = 0;        // when frame `baseFrame` began (or resumes)
    };

    struct State {
        bool resetLine = false;                // 1 written to +6 and not yet 0
        bool resetting = false;                // from the reset until the ready byte
        std::array<std::uint8_t, 4> output{};  // bytes waiting at +0xA
        std::size_t outputCount = 0;
        std::uint8_t lastRead = 0xFF;
        std::uint8_t timeConstant = 0xD3;
        std::uint32_t outputRate = 0;      // Hz from 0x41 / 0x42; 0 while the time constant rules
        std::uint16_t blockSize = 0x07FF;  // 0x48's length minus one
        bool speaker = false;
        std::uint8_t command = 0;
        std::uint8_t argsWanted = 0;
        std::uint8_t argCount = 0;
        std::array<std::uint8_t, 3> args{};
        bool irq8Pending = false;
        bool irq16Pending = false;
        Block block;
    };

    // `output` is the machine's sound output pointer, read at each hand-over.
    SbDsp(const SbConfig& config, Clock& clock, PortBus& bus, Pic& pic, Dma& dma, SoundOutput* const& output);
    ~SbDsp();
    SbDsp(const SbDsp&) = delete;
    SbDsp& operator=(const SbDsp&) = delete;

    // Hands the samples played up to now to the sound output.
    void flush();

    // The rate the DSP plays at now, in Hz, as the card's output is counted.
    std::uint32_t rate() const;
    const SbConfig& config() const { return config_; }
    const State& state() const { return state_; }
    void reset();

private:
    using Handler = void (SbDsp::*)();
    struct CommandInfo {
        std::uint8_t args = 0;
        std::uint8_t kinds = 0;  // bit per SbKind that knows the command
        Handler run = nullptr;
    };
    static const std::array<CommandInfo, 256>& Commands();

    static std::uint8_t readPort(void* self, std::uint16_t port);
    static void writePort(void* self, std::uint16_t port, std::uint8_t value);
    static void onBlockEnd(void* self);
    static void onReady(void* self);

    void writeReset(std::uint8_t value);
    void writeData(std::uint8_t value);
    std::uint8_t readData();
    void pushOutput(std::uint8_t value);
    void execute();

    void startBlock(bool sixteenBit, bool isSigned, int channels, std::uint32_t samples, bool autoInit, bool highSpeed);
    void fetchBlock();
    void scheduleEnd();
    void stopBlock();
    void pause(bool sixteenBit);
    void resume(bool sixteenBit);
    void raiseIrq(bool sixteenBit);
    std::uint32_t framesPlayedAt(Nanoseconds when) const;
    Nanoseconds framesToNanoseconds(std::uint64_t frames) const;

    // Command handlers.
    void setTimeConstant();
    void setOutputRate();
    void setBlockSize();
    void playSingle8();
    void playAuto8();
    void playHighSpeedSingle();
    void playHighSpeedAuto();
    void play16Family();
    void play8Family();
    void halt8();
    void continue8();
    void halt16();
    void continue16();
    void speakerOn();
    void speakerOff();
    void speakerStatus();
    void exitAuto8();
    void exitAuto16();
    void invert();
    void version();
    void interrupt8();
    void interrupt16();

    SbConfig config_;
    Clock& clock_;
    Pic& pic_;
    Dma& dma_;
    SoundOutput* const& output_;
    PortBus& bus_;
    State state_;
    PortHandler handler_;
    Clock::EventId endEvent_;
    Clock::EventId readyEvent_;
    // The block as fetched and as played, room for the longest; a block
    // touches only its own bytes.
    ZeroedArray<std::uint8_t> raw_;
    ZeroedArray<std::int16_t> pcm_;
};

}  // namespace machine
