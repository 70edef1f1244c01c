// An UltraSound GF1 with 1 MB of DRAM, 32 voices and timer 1.
//
// Ports relative to the base port: +0x0 mix control, +0x6 IRQ status,
// +0x8/+0x9 timer control select and data, +0xB IRQ/DMA latch, +0xF register
// control, +0x102 voice select, +0x103 register select, +0x104 data (16-bit
// word, or its low byte), +0x105 data high byte, +0x107 DRAM data. Reading a
// register r is done by selecting r + 0x80.
//
// The card renders stereo signed 16-bit frames at its own rate,
// 1,000,000 / (1.619695497 x voices) Hz, in virtual time: frames come due as
// the clock moves, and before any access to a voice's registers that voice is
// mixed up to the current instant (every voice before a write to memory or
// to the card's global state), so a register change lands on the exact
// frame. The output gets the frames in chunks of up to 512, at flush() and
// at every clock event of its own.
//
// Voice positions are 20.9 fixed point (byte address and 9 fraction bits);
// samples are signed 8-bit, interpolated linearly between neighbours.
// Volumes are 12-bit logarithmic indexes (4-bit exponent, 8-bit mantissa);
// ramps move them linearly between 8-bit bounds. Pan 0..15 uses a
// constant-power law. A voice whose wave and ramp are both stopped is not
// mixed at all. Timer 1 counts in 80 us units and interrupts through the
// configured line once the reset register enables the card's interrupts;
// until acknowledged (0x45 bit 2 cleared) it raises no new edge.
//
// Not modelled, as nothing here uses them: wave and ramp interrupts, timer 2,
// DMA, 16-bit, bidirectional and backwards-playing voices, looping ramps.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/clock.h"
#include "machine/pic.h"
#include "machine/port_bus.h"
#include "machine/sound_output.h"
#include "machine/zeroed_array.h"

namespace machine {

struct GusConfig {
    std::uint16_t port = 0x220;
    std::uint8_t irq = 0;  // 0: the card's interrupt line is not wired
};

class Gus {
public:
    static constexpr std::uint32_t kDramSize = 1u << 20;
    static constexpr std::size_t kAttachedPortCount = 11;
    static constexpr int kVoices = 32;
    static constexpr int kMinVoices = 14;
    static constexpr Nanoseconds kTimer1Unit = 80000;

    // Bits of the voice control and volume control registers.
    static constexpr std::uint8_t kStopped = 0x01;
    static constexpr std::uint8_t kStopRequest = 0x02;
    static constexpr std::uint8_t kLoop = 0x08;
    static constexpr std::uint8_t kDecreasing = 0x40;

    // Bits of the IRQ status port (base + 6).
    static constexpr std::uint8_t kStatusTimer1 = 0x04;
    static constexpr std::uint8_t kStatusTimer2 = 0x08;

    struct Voice {
        std::uint8_t control = kStopped | kStopRequest;
        std::uint16_t frequency = 0;  // output step x 1024
        std::uint32_t start = 0;      // 20.9 fixed point
        std::uint32_t end = 0;
        std::uint32_t position = 0;
        std::uint8_t rampRate = 0;
        std::uint8_t rampStart = 0;  // top 8 bits of the lower bound
        std::uint8_t rampEnd = 0;    // top 8 bits of the upper bound
        std::uint32_t volume = 0;    // 12-bit index, 9 fraction bits below it
        std::uint8_t volumeControl = kStopped | kStopRequest;
        std::uint8_t pan = 7;
        bool operator==(const Voice&) const = default;
    };

    struct State {
        std::array<Voice, kVoices> voices{};
        std::uint32_t dramAddress = 0;
        std::uint8_t voiceSelect = 0;
        std::uint8_t registerSelect = 0;
        std::uint8_t dataLow = 0;  // low byte waiting for its high byte
        std::uint8_t activeVoicesRegister = 0xCD;
        int activeVoices = kMinVoices;
        std::uint8_t dramDmaControl = 0;   // 0x41
        std::uint8_t timerControl = 0;     // 0x45
        std::uint8_t timer1Count = 0;      // 0x46
        std::uint8_t timer2Count = 0;      // 0x47
        std::uint8_t samplingControl = 0;  // 0x49
        std::uint8_t reset = 0;            // 0x4C: bit 0 run, bit 1 DAC, bit 2 interrupts
        std::uint8_t status = 0;           // base + 6
        std::uint8_t mixControl = 0x0B;    // base + 0
        std::uint8_t irqLatch = 0;         // base + 0xB with mix control bit 6 set
        std::uint8_t dmaLatch = 0;         // base + 0xB with mix control bit 6 clear
        std::uint8_t registerControl = 0;  // base + 0xF
        std::uint8_t timerSelect = 0;      // base + 8
        bool timer1Running = false;
    };

    // `output` is the machine's audio path, read at every render so that the
    // host may attach or change it at any time (nullptr discards the frames).
    Gus(Clock& clock, PortBus& bus, Pic& pic, SoundOutput* const& output, GusConfig config);
    ~Gus();
    Gus(const Gus&) = delete;
    Gus& operator=(const Gus&) = delete;

    // Mixes everything due up to now and hands it to the output.
    void flush();

    const GusConfig& config() const { return config_; }
    const State& state() const { return state_; }
    std::uint32_t outputRate() const { return rate_; }
    std::uint64_t framesRendered() const { return framesTotal_; }
    std::uint8_t peek(std::uint32_t address) const { return dram_[address & (kDramSize - 1)]; }
    void poke(std::uint32_t address, std::uint8_t value) {
        address &= kDramSize - 1;
        dram_[address] = value;
        if (address == 0) {
            dram_[kDramSize] = value;  // the copy past the end: see dram_
        }
    }

    static std::uint32_t RateForVoices(int voices);
    // Linear gain of a 12-bit volume index, 0..1.
    static double VolumeGain(int index);
    static double PanGainLeft(int pan);
    static double PanGainRight(int pan);

    void reset();

    // Voices left out of the output (bit v for voice v), for the host: a
    // muted voice plays on as before, its registers and position unchanged
    // by the muting, and only its sound is dropped.
    void setMutedVoices(std::uint32_t mask) { mutedVoices_ = mask; }
    std::uint32_t mutedVoices() const { return mutedVoices_; }

    // A gain on the sum of the voices, before the output saturates, for the
    // host's volume (0 turns it off: the sum goes out as it is, and nothing
    // is counted). While it is on, the card counts what its output brought
    // to full scale, by cause, and the largest sum it made before the gain.
    struct MixLevel {
        std::uint64_t samples = 0;
        std::uint64_t mixClipped = 0;   // the sum itself was at full scale or beyond
        std::uint64_t gainClipped = 0;  // the gain took the sum there
        std::int32_t peak = 0;          // the largest magnitude of the sum (at a gain of 1, beside clipping)
    };
    void setMixGain(double gain);
    const MixLevel& mixLevel() const { return mixLevel_; }

private:
    static constexpr int kChunkFrames = 512;
    // Bytes past the copy of byte 0 that the mixing loops load and ignore.
    static constexpr std::uint32_t kDramSlack = 16;
    static constexpr int kVolumeShift = 9;  // fraction bits below the 12-bit volume index

    static std::uint8_t readOffset(Gus& gus, std::uint16_t offset);
    static void writeOffset(Gus& gus, std::uint16_t offset, std::uint8_t value);
    template <std::uint16_t Offset>
    static std::uint8_t readAt(void* self, std::uint16_t port);
    template <std::uint16_t Offset>
    static void writeAt(void* self, std::uint16_t port, std::uint8_t value);
    template <std::size_t... I>
    void attachPorts(std::index_sequence<I...>);
    static std::uint16_t readWord(void* self, std::uint16_t port);
    static void writeWord(void* self, std::uint16_t port, std::uint16_t value);
    static void onTimer1(void* self);
    static void onFlush(void* self);

    static bool Is16Bit(std::uint8_t reg);
    void writeRegister(std::uint8_t reg, std::uint16_t value);
    void writeVoiceRegister(Voice& voice, std::uint8_t reg, std::uint16_t value);
    void writeGlobalRegister(std::uint8_t reg, std::uint16_t value);
    static bool MovesWithTime(const Voice& v, std::uint8_t reg);
    std::uint16_t readVoiceRegister(const Voice& voice, std::uint8_t reg) const;
    std::uint16_t readRegister(std::uint8_t reg);
    std::uint8_t readVolumeControl();
    void writeTimerData(std::uint8_t value);
    void writeReset(std::uint8_t value);
    void setActiveVoices(std::uint8_t value);
    void startTimer1();
    void scheduleFlush();

    // Brings the output up to the current instant.
    void renderToNow();
    // Counts the frames due up to now, handing on every chunk that fills.
    void advanceToNow();
    void catchUp(int voice);
    void catchUpAll();
    void handOn();
    void clampToFrames(int samples);
    void gainToFrames(int samples);
    void mixVoice(Voice& voice, std::int32_t* out, int frames);
    void mixSteady(Voice& voice, std::int32_t* out, int frames);
    static std::uint32_t mixRun(const std::uint8_t* dram, std::uint32_t position, std::uint32_t step,
                                std::int32_t gainL, std::int32_t gainR, std::int32_t* out, int frames);
    int mixRamping(Voice& voice, std::int32_t* out, int frames);
    void mixAtRampGains(Voice& voice, std::int32_t* out, int frames);
    bool stepRamp(Voice& voice);
    bool wrapAtEnd(Voice& voice, std::uint32_t& position);
    bool audible() const;
    Nanoseconds frameStart(std::uint64_t frame) const;

    Clock& clock_;
    PortBus& bus_;
    std::uint16_t base_;
    Pic& pic_;
    GusConfig config_;
    State state_;
    // The card's memory and one byte more, a copy of byte 0, so that the mixer
    // reads a sample and its neighbour without wrapping the address. Pages
    // nothing was uploaded to stay untouched zero pages.
    ZeroedArray<std::uint8_t> dram_;
    SoundOutput* const& output_;
    std::array<PortHandler, kAttachedPortCount> portHandlers_{};
    Clock::EventId timer1Event_;
    Clock::EventId flushEvent_;

    // Output timing: frames due since `rateEpoch_` at `rate_`.
    std::uint32_t rate_ = 0;
    Nanoseconds rateEpoch_ = 0;
    std::uint64_t framesSinceEpoch_ = 0;
    std::uint64_t framePeriod_ = 0;  // nanoseconds per frame x 2^32, rounded down
    Nanoseconds nextFrameAt_ = 0;    // before it, no frame more is due
    std::uint64_t framesTotal_ = 0;

    // Per-index gains (Q15) and per-pan gains (Q15), built once.
    std::array<std::int32_t, 4096> volumeGain_{};
    std::array<std::int32_t, 16> panLeft_{};
    std::array<std::int32_t, 16> panRight_{};
    // The chunk being mixed: `pending_` frames due, of which each voice has
    // been mixed into the first mixedFrames_[voice].
    std::array<std::int32_t, kChunkFrames * 2> mix_{};
    std::array<std::int32_t, kChunkFrames * 2> mutedMix_{};  // where muted voices mix to, and are dropped
    std::uint32_t mutedVoices_ = 0;
    std::int64_t mixGain_ = 0;  // Q16; 0 while off
    MixLevel mixLevel_;
    int pending_ = 0;
    std::array<int, kVoices> mixedFrames_{};
    int caughtUpTo_ = 0;  // every voice is mixed up to this frame
    std::array<std::int16_t, kChunkFrames * 2> frames_{};
    // Each frame's gains while a voice's volume ramps.
    std::array<std::int32_t, kChunkFrames> rampLeft_{};
    std::array<std::int32_t, kChunkFrames> rampRight_{};
};

}  // namespace machine
