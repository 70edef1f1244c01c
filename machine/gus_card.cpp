#include "machine/gus_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZINDELOR_GUS_SHUFFLE_KERNEL 1
#endif

namespace machine {

namespace {

// Offsets of the ports from the base port.
constexpr std::uint16_t kMixControl = 0x000;
constexpr std::uint16_t kIrqStatus = 0x006;
constexpr std::uint16_t kTimerSelect = 0x008;
constexpr std::uint16_t kTimerData = 0x009;
constexpr std::uint16_t kLatch = 0x00B;
constexpr std::uint16_t kRegisterControl = 0x00F;
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint16_t kDataLow = 0x104;
constexpr std::uint16_t kDataHigh = 0x105;
constexpr std::uint16_t kDramData = 0x107;
constexpr std::uint16_t kAttachedPorts[] = {kMixControl, kIrqStatus,       kTimerSelect, kTimerData,
                                            kLatch,      kRegisterControl, kVoiceSelect, kRegisterSelect,
                                            kDataLow,    kDataHigh,        kDramData};
static_assert(std::size(kAttachedPorts) == Gus::kAttachedPortCount);

// Voice registers (written as numbered, read at number + 0x80).
enum VoiceRegister : std::uint8_t {
    kControl = 0x00,
    kFrequency = 0x01,
    kStartHigh = 0x02,
    kStartLow = 0x03,
    kEndHigh = 0x04,
    kEndLow = 0x05,
    kRampRate = 0x06,
    kRampStart = 0x07,
    kRampEnd = 0x08,
    kVolume = 0x09,
    kPositionHigh = 0x0A,
    kPositionLow = 0x0B,
    kPan = 0x0C,
    kVolumeControl = 0x0D,
    kActiveVoices = 0x0E,
    kIrqSource = 0x0F,
};

// Global registers.
enum GlobalRegister : std::uint8_t {
    kDramDmaControl = 0x41,
    kDramAddressLow = 0x43,
    kDramAddressHigh = 0x44,
    kTimerControl = 0x45,
    kTimer1Count = 0x46,
    kTimer2Count = 0x47,
    kSamplingControl = 0x49,
    kReset = 0x4C,
};

constexpr std::uint8_t kReadOffset = 0x80;
constexpr std::uint8_t kTimerControlIndex = 4;
constexpr std::uint8_t kTimerResetFlags = 0x80;
constexpr std::uint8_t kTimerStart1 = 0x01;
constexpr std::uint8_t kTimerEnable1 = 0x04;
constexpr std::uint8_t kTimerEnable2 = 0x08;
constexpr std::uint8_t kResetRun = 0x01;
constexpr std::uint8_t kResetDac = 0x02;
constexpr std::uint8_t kResetInterrupts = 0x04;
constexpr std::uint8_t kMixLineOutOff = 0x02;
constexpr std::uint8_t kMixSelectIrqLatch = 0x40;
constexpr std::uint8_t kNoWaveIrq = 0xE0;
constexpr std::uint8_t kStoppedBits = Gus::kStopped | Gus::kStopRequest;

constexpr std::uint32_t kAddressMask = Gus::kDramSize - 1;
constexpr std::uint32_t kFractionBits = 9;
constexpr std::uint32_t kFractionMask = (1u << kFractionBits) - 1;
constexpr int kGainShift = 15;
constexpr std::int32_t kUnity = 1 << kGainShift;
// The host's gain on the mix, in Q16: 1.0 leaves every sample as it is.
constexpr int kMixGainShift = 16;
constexpr std::int64_t kMixGainUnity = std::int64_t{1} << kMixGainShift;
// The multiply-adds of the fast paths take a side's gain as a signed 16-bit
// lane, so it must stay below 2^15. The largest volume gain is that of index
// 4095, (256 + 255) x 2^15 / 2^24 of unity, and a pan gain (at most unity)
// can only lower it.
constexpr std::int32_t kLargestGain = ((256 + 255) << 15) >> 9;
static_assert(kLargestGain < (1 << 15), "a side's gain must fit a signed 16-bit lane");

// The sample between s0 and s1 at fraction f of 512 is (s0 x (512 - f) + s1
// x f) / 2, rounded down: the same as s0 x 256 + ((s1 - s0) x f) / 2, and it
// fits 16 bits. The fast paths compute the first form with one multiply-add.
constexpr std::int32_t Interpolate(std::int32_t s0, std::int32_t s1, std::int32_t fraction) {
    return s0 * 256 + (((s1 - s0) * fraction) >> 1);
}

// The interpolated sample at `position`, its two addresses taken through
// `mask` (all ones where the caller knows both lie inside the memory).
std::int32_t SampleAt(const std::uint8_t* dram, std::uint32_t position, std::uint32_t mask) {
    const std::uint32_t address = position >> kFractionBits;
    return Interpolate(static_cast<std::int8_t>(dram[address & mask]),
                       static_cast<std::int8_t>(dram[(address + 1) & mask]),
                       static_cast<std::int32_t>(position & kFractionMask));
}
constexpr Nanoseconds kNanosecondsPerSecond = 1000000000;
constexpr double kVoiceMicroseconds = 1.619695497;

// The 16-bit registers; every other one is 8 bits wide.
constexpr std::uint16_t k16BitVoiceRegisters = (1u << kFrequency) | (1u << kStartHigh) | (1u << kStartLow) |
                                               (1u << kEndHigh) | (1u << kEndLow) | (1u << kVolume) |
                                               (1u << kPositionHigh) | (1u << kPositionLow);

// A position register pair: the high part holds address bits 19..7 in its
// bits 12..0, the low part address bits 6..0 and the fraction in 15..0.
std::uint32_t WithHighPart(std::uint32_t position, std::uint16_t value) {
    return (position & 0xFFFFu) | (static_cast<std::uint32_t>(value & 0x1FFFu) << 16);
}
std::uint32_t WithLowPart(std::uint32_t position, std::uint16_t value) { return (position & ~0xFFFFu) | value; }
std::uint16_t HighPart(std::uint32_t position) { return static_cast<std::uint16_t>((position >> 16) & 0x1FFF); }
std::uint16_t LowPart(std::uint32_t position) { return static_cast<std::uint16_t>(position & 0xFFFF); }

// Ramp step per frame in volume units with 9 fraction bits: N index units
// every 1, 8, 64 or 512 frames.
std::uint32_t RampStep(std::uint8_t rate) {
    return static_cast<std::uint32_t>(rate & 0x3F) << (kFractionBits - 3 * (rate >> 6));
}

std::uint32_t Bound(std::uint8_t top8) { return static_cast<std::uint32_t>(top8) << (4 + kFractionBits); }

#if ZINDELOR_GUS_SHUFFLE_KERNEL
// Eight frames at a time on the wider unit while the step is at most two
// and a half bytes. The low half of the register holds frames 0, 1, 4 and 5,
// the high half 2, 3, 6 and 7, so that interleaving each half with itself
// leaves the left and right samples of frames 0..3, then 4..7, in order.
// Each half finds its sample pairs within the sixteen bytes from its first
// frame's address, and one byte shuffle puts every sample in the high byte
// of a 16-bit lane. The arithmetic is that of Gus::mixRun, lane by lane.
// Returns the frames mixed (a multiple of eight); the bytes loaded past the
// last pair are never used.
constexpr std::uint32_t kShuffleMaxStep = 5u << (kFractionBits - 1);

__attribute__((target("avx2"))) int MixEights(const std::uint8_t* dram, std::uint32_t position, std::uint32_t step,
                                              std::int32_t gainL, std::int32_t gainR, std::int32_t* out, int frames) {
    const int count = frames & ~7;
    if (step > kShuffleMaxStep || count == 0) {
        return 0;
    }
    const std::uint32_t s = step;
    auto at = [&](std::uint32_t k) { return static_cast<int>(position + k * s); };
    __m256i positions = _mm256_setr_epi32(at(0), at(1), at(4), at(5), at(2), at(3), at(6), at(7));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(8 * s));
    const __m256i fractionMask = _mm256_set1_epi32(static_cast<int>(kFractionMask));
    const __m256i whole = _mm256_set1_epi32(1 << kFractionBits);
    // Per frame: bytes (zero, s0, zero, s1), so the shuffle leaves s0 and s1
    // in the high bytes of the frame's two 16-bit lanes.
    const __m256i pairBytes = _mm256_set1_epi32(0x01800080);
    const __m256i gains = _mm256_setr_epi32(gainL, gainR, gainL, gainR, gainL, gainR, gainL, gainR);
    std::uint32_t lead = position;
    for (int i = 0; i < count; i += 8) {
        const __m256i addresses = _mm256_srli_epi32(positions, kFractionBits);
        const __m256i offsets = _mm256_slli_epi32(_mm256_sub_epi32(addresses, _mm256_shuffle_epi32(addresses, 0)), 8);
        const __m256i control = _mm256_add_epi32(_mm256_or_si256(offsets, _mm256_slli_epi32(offsets, 16)), pairBytes);
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dram + (lead >> kFractionBits)))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(dram + ((lead + 2 * s) >> kFractionBits))), 1);
        const __m256i samples = _mm256_srai_epi16(_mm256_shuffle_epi8(bytes, control), 8);
        const __m256i fraction = _mm256_and_si256(positions, fractionMask);
        const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(whole, fraction), _mm256_slli_epi32(fraction, 16));
        const __m256i v = _mm256_srai_epi32(_mm256_madd_epi16(samples, weights), 1);
        // Frames 0..3, then 4..7, each sample meeting (gain, 0).
        const __m256i first = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi32(v, v), gains), kGainShift);
        const __m256i second = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi32(v, v), gains), kGainShift);
        __m256i* slot = reinterpret_cast<__m256i*>(out + 2 * i);
        _mm256_storeu_si256(slot, _mm256_add_epi32(_mm256_loadu_si256(slot), first));
        _mm256_storeu_si256(slot + 1, _mm256_add_epi32(_mm256_loadu_si256(slot + 1), second));
        positions = _mm256_add_epi32(positions, advance);
        lead += 8 * s;
    }
    return count;
}

const bool kHaveWideShuffle = __builtin_cpu_supports("avx2");
#endif
}  // namespace

Gus::Gus(Clock& clock, PortBus& bus, Pic& pic, SoundOutput* const& output, GusConfig config)
    : clock_(clock),
      bus_(bus),
      base_(config.port),
      pic_(pic),
      config_(config),
      dram_(kDramSize + 1 + kDramSlack),
      output_(output) {
    attachPorts(std::make_index_sequence<kAttachedPortCount>{});
    timer1Event_ = clock.addEvent(&Gus::onTimer1, this);
    flushEvent_ = clock.addEvent(&Gus::onFlush, this);
    for (int i = 1; i < 4096; ++i) {
        volumeGain_[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(VolumeGain(i) * kUnity));
    }
    for (int p = 0; p < 16; ++p) {
        panLeft_[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(std::lround(PanGainLeft(p) * kUnity));
        panRight_[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(std::lround(PanGainRight(p) * kUnity));
    }
    reset();
}

Gus::~Gus() {
    for (std::uint16_t offset : kAttachedPorts) {
        bus_.detach(static_cast<std::uint16_t>(base_ + offset));
    }
    clock_.cancel(timer1Event_);
    clock_.cancel(flushEvent_);
}

void Gus::reset() {
    handOn();  // what was due before the reset is heard
    state_ = State{};
    dram_.clear();
    clock_.cancel(timer1Event_);
    rate_ = RateForVoices(state_.activeVoices);
    framePeriod_ = (kNanosecondsPerSecond << 32) / rate_;
    rateEpoch_ = clock_.now();
    framesSinceEpoch_ = 0;
    nextFrameAt_ = 0;
    framesTotal_ = 0;
    scheduleFlush();
}

std::uint32_t Gus::RateForVoices(int voices) {
    const int n = std::clamp(voices, kMinVoices, kVoices);
    return static_cast<std::uint32_t>(1000000.0 / (kVoiceMicroseconds * n));
}

// Index = exponent (4 bits) and mantissa (8 bits): (256 + m) x 2^e / 2^24.
double Gus::VolumeGain(int index) {
    if (index <= 0) {
        return 0.0;
    }
    const int exponent = (index >> 8) & 15;
    const int mantissa = index & 255;
    return std::ldexp(256.0 + mantissa, exponent - 24);
}

double Gus::PanGainLeft(int pan) { return std::sqrt((15.0 - std::clamp(pan, 0, 15)) / 15.0); }
double Gus::PanGainRight(int pan) { return std::sqrt(std::clamp(pan, 0, 15) / 15.0); }

// ---- Ports ----

// Each attached port has a handler of its own, readAt<offset> and
// writeAt<offset>, in which the choice below is made when compiling: the
// program's many port accesses then reach their code without a jump table.
[[gnu::always_inline]] inline std::uint8_t Gus::readOffset(Gus& gus, std::uint16_t offset) {
    State& s = gus.state_;
    switch (offset) {
        case kIrqStatus:
            return s.status;
        case kTimerSelect:  // the timer pair's own status: bit 7 any, bit 6 timer 1, bit 5 timer 2
            return static_cast<std::uint8_t>(((s.status & kStatusTimer1) ? 0xC0 : 0) |
                                             ((s.status & kStatusTimer2) ? 0xA0 : 0));
        case kVoiceSelect:
            return s.voiceSelect;
        case kRegisterSelect:
            return s.registerSelect;
        case kDataLow:
            return static_cast<std::uint8_t>(gus.readRegister(s.registerSelect) & 0xFF);
        case kDataHigh: {
            if (s.registerSelect == kReadOffset + kVolumeControl) {
                return gus.readVolumeControl();
            }
            const std::uint16_t value = gus.readRegister(s.registerSelect);
            return static_cast<std::uint8_t>(Is16Bit(s.registerSelect) ? value >> 8 : value);
        }
        case kDramData:
            gus.advanceToNow();
            return gus.peek(s.dramAddress);
        default:
            return 0xFF;
    }
}

template <std::uint16_t Offset>
std::uint8_t Gus::readAt(void* self, std::uint16_t) {
    return readOffset(*static_cast<Gus*>(self), Offset);
}

template <std::uint16_t Offset>
void Gus::writeAt(void* self, std::uint16_t, std::uint8_t value) {
    writeOffset(*static_cast<Gus*>(self), Offset, value);
}

template <std::size_t... I>
void Gus::attachPorts(std::index_sequence<I...>) {
    ((portHandlers_[I] = PortHandler{this, &Gus::readAt<kAttachedPorts[I]>, &Gus::writeAt<kAttachedPorts[I]>,
                                     &Gus::readWord, &Gus::writeWord}),
     ...);
    for (std::size_t i = 0; i < kAttachedPortCount; ++i) {
        bus_.attach(static_cast<std::uint16_t>(base_ + kAttachedPorts[i]), &portHandlers_[i]);
    }
}

std::uint16_t Gus::readWord(void* self, std::uint16_t port) {
    Gus& gus = *static_cast<Gus*>(self);
    if (static_cast<std::uint16_t>(port - gus.base_) != kDataLow) {
        const auto offset = static_cast<std::uint16_t>(port - gus.base_);
        return static_cast<std::uint16_t>(readOffset(gus, offset) |
                                          (readOffset(gus, static_cast<std::uint16_t>(offset + 1)) << 8));
    }
    const std::uint8_t reg = gus.state_.registerSelect;
    const std::uint16_t value = gus.readRegister(reg);
    return Is16Bit(reg) ? value : static_cast<std::uint16_t>(value << 8);
}

[[gnu::always_inline]] inline void Gus::writeOffset(Gus& gus, std::uint16_t offset, std::uint8_t value) {
    State& s = gus.state_;
    switch (offset) {
        case kMixControl:
            gus.renderToNow();
            s.mixControl = value;
            return;
        case kTimerSelect:
            s.timerSelect = value;
            return;
        case kTimerData:
            gus.writeTimerData(value);
            return;
        case kLatch:
            if (s.mixControl & kMixSelectIrqLatch) {
                s.irqLatch = value;
            } else {
                s.dmaLatch = value;
            }
            return;
        case kRegisterControl:
            s.registerControl = value;
            return;
        case kVoiceSelect:
            s.voiceSelect = value;
            return;
        case kRegisterSelect:
            s.registerSelect = value;
            return;
        case kDataLow:
            s.dataLow = value;  // a 16-bit register takes it with its high byte
            return;
        case kDataHigh:
            if (Is16Bit(s.registerSelect)) {
                gus.writeRegister(s.registerSelect, static_cast<std::uint16_t>((value << 8) | s.dataLow));
            } else {
                gus.writeRegister(s.registerSelect, value);
            }
            return;
        case kDramData:
            // The voices play what the memory held until now.
            gus.advanceToNow();
            gus.catchUpAll();
            gus.poke(s.dramAddress, value);
            return;
        default:
            return;
    }
}

void Gus::writeWord(void* self, std::uint16_t port, std::uint16_t value) {
    Gus& gus = *static_cast<Gus*>(self);
    if (static_cast<std::uint16_t>(port - gus.base_) != kDataLow) {
        const auto offset = static_cast<std::uint16_t>(port - gus.base_);
        writeOffset(gus, offset, static_cast<std::uint8_t>(value & 0xFF));
        writeOffset(gus, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
        return;
    }
    const std::uint8_t reg = gus.state_.registerSelect;
    // An 8-bit register behind a word write takes the byte that lands on +0x105.
    gus.writeRegister(reg, Is16Bit(reg) ? value : static_cast<std::uint16_t>(value >> 8));
}

// ---- Registers ----

bool Gus::Is16Bit(std::uint8_t reg) {
    const std::uint8_t r =
        reg >= kReadOffset && reg < kReadOffset + 0x10 ? static_cast<std::uint8_t>(reg - kReadOffset) : reg;
    if (r < 0x10) {
        return (k16BitVoiceRegisters >> r) & 1;
    }
    return r == kDramAddressLow;
}

void Gus::writeRegister(std::uint8_t reg, std::uint16_t value) {
    if (reg < kActiveVoices) {
        const int index = state_.voiceSelect & (kVoices - 1);
        Voice& v = state_.voices[static_cast<std::size_t>(index)];
        // The driver rewrites a voice's frequency on every tick, mostly with
        // the value it has: a write that changes nothing leaves the voice
        // to be mixed on in one run. Registers that move as the voice plays
        // hold a stale value until it is caught up, so they always are.
        if (reg == kFrequency && v.frequency == value) {
            return;  // the usual case of the rewrites, told without a copy
        }
        if (!MovesWithTime(v, reg)) {
            Voice written = v;
            writeVoiceRegister(written, reg, value);
            if (written == v) {
                return;
            }
        }
        advanceToNow();
        catchUp(index);
        writeVoiceRegister(v, reg, value);
    } else {
        writeGlobalRegister(reg, value);
    }
}

void Gus::writeVoiceRegister(Voice& v, std::uint8_t reg, std::uint16_t value) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    switch (reg) {
        case kControl:
            // A stop request takes effect at once: the stopped bit follows it.
            v.control = (byte & kStoppedBits) ? static_cast<std::uint8_t>(byte | kStoppedBits) : byte;
            return;
        case kFrequency:
            v.frequency = value;
            return;
        case kStartHigh:
            v.start = WithHighPart(v.start, value);
            return;
        case kStartLow:
            v.start = WithLowPart(v.start, value);
            return;
        case kEndHigh:
            v.end = WithHighPart(v.end, value);
            return;
        case kEndLow:
            v.end = WithLowPart(v.end, value);
            return;
        case kRampRate:
            v.rampRate = byte;
            return;
        case kRampStart:
            v.rampStart = byte;
            return;
        case kRampEnd:
            v.rampEnd = byte;
            return;
        case kVolume:
            v.volume = static_cast<std::uint32_t>(value >> 4) << kFractionBits;
            return;
        case kPositionHigh:
            v.position = WithHighPart(v.position, value);
            return;
        case kPositionLow:
            v.position = WithLowPart(v.position, value);
            return;
        case kPan:
            v.pan = static_cast<std::uint8_t>(byte & 0x0F);
            return;
        case kVolumeControl:
            v.volumeControl = (byte & kStoppedBits) ? static_cast<std::uint8_t>(byte | kStoppedBits) : byte;
            return;
        default:
            return;
    }
}

void Gus::writeGlobalRegister(std::uint8_t reg, std::uint16_t value) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    State& s = state_;
    switch (reg) {
        case kActiveVoices:
            setActiveVoices(byte);
            return;
        case kDramDmaControl:
            s.dramDmaControl = byte;
            return;
        case kDramAddressLow:
            s.dramAddress = (s.dramAddress & ~0xFFFFu) | value;
            return;
        case kDramAddressHigh:
            // Bits 16..23 of the address; a 1 MB card decodes 16..19.
            s.dramAddress = ((s.dramAddress & 0xFFFFu) | (static_cast<std::uint32_t>(byte) << 16)) & kAddressMask;
            return;
        case kTimerControl:
            s.timerControl = byte;
            // Clearing an enable bit drops that timer's pending interrupt.
            if (!(byte & kTimerEnable1)) {
                s.status = static_cast<std::uint8_t>(s.status & ~kStatusTimer1);
            }
            if (!(byte & kTimerEnable2)) {
                s.status = static_cast<std::uint8_t>(s.status & ~kStatusTimer2);
            }
            return;
        case kTimer1Count:
            s.timer1Count = byte;  // loaded at the next start or overflow
            return;
        case kTimer2Count:
            s.timer2Count = byte;
            return;
        case kSamplingControl:
            s.samplingControl = byte;
            return;
        case kReset:
            writeReset(byte);
            return;
        default:
            return;
    }
}

// Whether a voice register's value can change as the voice plays: its
// control and place while the voice runs, its volume and volume control
// while the ramp runs. The others change only when written, so reading them
// needs no catching up.
bool Gus::MovesWithTime(const Voice& v, std::uint8_t reg) {
    switch (reg) {
        case kControl:
        case kPositionHigh:
        case kPositionLow:
            return !(v.control & kStopped);
        case kVolume:
        case kVolumeControl:
            return !(v.volumeControl & kStopped);
        default:
            return false;
    }
}

std::uint16_t Gus::readVoiceRegister(const Voice& v, std::uint8_t reg) const {
    switch (reg) {
        case kControl:
            return v.control;
        case kFrequency:
            return v.frequency;
        case kStartHigh:
            return HighPart(v.start);
        case kStartLow:
            return LowPart(v.start);
        case kEndHigh:
            return HighPart(v.end);
        case kEndLow:
            return LowPart(v.end);
        case kRampRate:
            return v.rampRate;
        case kRampStart:
            return v.rampStart;
        case kRampEnd:
            return v.rampEnd;
        case kVolume:
            return static_cast<std::uint16_t>((v.volume >> kFractionBits) << 4);
        case kPositionHigh:
            return HighPart(v.position);
        case kPositionLow:
            return LowPart(v.position);
        case kPan:
            return v.pan;
        case kVolumeControl:
            return v.volumeControl;
        default:
            return 0;
    }
}

// What readRegister gives for the volume control, on the short way: the
// driver reads it for every voice at every timer interrupt.
std::uint8_t Gus::readVolumeControl() {
    const int index = state_.voiceSelect & (kVoices - 1);
    const Voice& v = state_.voices[static_cast<std::size_t>(index)];
    if (!(v.volumeControl & kStopped)) {
        advanceToNow();
        if (mixedFrames_[static_cast<std::size_t>(index)] != pending_) {
            catchUp(index);
        }
    }
    return v.volumeControl;
}

std::uint16_t Gus::readRegister(std::uint8_t reg) {
    const State& s = state_;
    if (reg >= kReadOffset && reg < kReadOffset + kActiveVoices) {
        const int index = s.voiceSelect & (kVoices - 1);
        const std::uint8_t voiceReg = static_cast<std::uint8_t>(reg - kReadOffset);
        if (MovesWithTime(s.voices[static_cast<std::size_t>(index)], voiceReg)) {
            advanceToNow();
            catchUp(index);
        }
        return readVoiceRegister(s.voices[static_cast<std::size_t>(index)], voiceReg);
    }
    switch (reg) {
        case kReadOffset + kActiveVoices:
            return s.activeVoicesRegister;
        case kReadOffset + kIrqSource:
            return kNoWaveIrq;
        case kDramDmaControl:
            return s.dramDmaControl;
        case kDramAddressLow:
            return static_cast<std::uint16_t>(s.dramAddress & 0xFFFF);
        case kDramAddressHigh:
            return static_cast<std::uint16_t>(s.dramAddress >> 16);
        case kTimerControl:
            return s.timerControl;
        case kTimer1Count:
            return s.timer1Count;
        case kTimer2Count:
            return s.timer2Count;
        case kSamplingControl:
            return s.samplingControl;
        case kReset:
            return s.reset;
        default:
            return 0xFF;
    }
}

// The register pair at base + 8 / base + 9: index 4 is the timer control.
// Bit 7 resets the expired flags and nothing else; otherwise bit 0 starts
// (or stops) timer 1.
void Gus::writeTimerData(std::uint8_t value) {
    State& s = state_;
    if (s.timerSelect != kTimerControlIndex) {
        return;
    }
    if (value & kTimerResetFlags) {
        s.status = static_cast<std::uint8_t>(s.status & ~(kStatusTimer1 | kStatusTimer2));
        return;
    }
    if (value & kTimerStart1) {
        startTimer1();
    } else {
        s.timer1Running = false;
        clock_.cancel(timer1Event_);
    }
}

// Bit 0 clear holds the card in reset: voices, timers and interrupt state
// stop. The voices' registers stay as they were; the program sets them.
void Gus::writeReset(std::uint8_t value) {
    renderToNow();
    State& s = state_;
    s.reset = value;
    if (value & kResetRun) {
        return;
    }
    s.status = 0;
    s.timerControl = 0;
    s.timer1Running = false;
    clock_.cancel(timer1Event_);
    for (Voice& v : s.voices) {
        v.control = static_cast<std::uint8_t>(v.control | kStoppedBits);
        v.volumeControl = static_cast<std::uint8_t>(v.volumeControl | kStoppedBits);
    }
}

void Gus::setActiveVoices(std::uint8_t value) {
    renderToNow();
    State& s = state_;
    s.activeVoicesRegister = value;
    s.activeVoices = std::max((value & 31) + 1, kMinVoices);
    const std::uint32_t rate = RateForVoices(s.activeVoices);
    if (rate != rate_) {
        rate_ = rate;
        framePeriod_ = (kNanosecondsPerSecond << 32) / rate_;
        rateEpoch_ = clock_.now();
        framesSinceEpoch_ = 0;
        nextFrameAt_ = 0;
        scheduleFlush();
    }
}

// ---- Timer 1 ----

void Gus::startTimer1() {
    state_.timer1Running = true;
    const Nanoseconds period = static_cast<Nanoseconds>(256 - state_.timer1Count) * kTimer1Unit;
    clock_.schedule(timer1Event_, clock_.now() + period);
}

void Gus::onTimer1(void* self) {
    Gus& gus = *static_cast<Gus*>(self);
    State& s = gus.state_;
    gus.advanceToNow();
    if (!s.timer1Running) {
        return;
    }
    gus.startTimer1();  // reloads from the count register
    if (!(s.timerControl & kTimerEnable1) || (s.status & kStatusTimer1)) {
        return;  // disabled, or its last interrupt not yet acknowledged
    }
    s.status = static_cast<std::uint8_t>(s.status | kStatusTimer1);
    if (gus.config_.irq != 0 && (s.reset & kResetInterrupts)) {
        gus.pic_.raise(gus.config_.irq);
    }
}

// ---- Rendering ----

void Gus::scheduleFlush() {
    const Nanoseconds chunk = static_cast<Nanoseconds>(kChunkFrames) * kNanosecondsPerSecond / rate_;
    clock_.schedule(flushEvent_, clock_.now() + chunk);
}

void Gus::onFlush(void* self) {
    Gus& gus = *static_cast<Gus*>(self);
    gus.renderToNow();
    gus.scheduleFlush();
}

void Gus::flush() { renderToNow(); }

void Gus::renderToNow() {
    advanceToNow();
    handOn();
}

// Frames come due into the chunk as virtual time passes, but a voice is mixed
// into them only when something about it is about to change or the chunk is
// handed on: between events each voice is mixed in one long run.
void Gus::advanceToNow() {
    if (clock_.now() < nextFrameAt_) {
        return;  // no new frame has come due
    }
    const std::uint64_t elapsed = clock_.now() - rateEpoch_;
    // Exact in 64 bits for the first few days after the epoch (every rate is
    // below 2^16); 128 after that.
    const std::uint64_t due =
        elapsed <= (UINT64_MAX >> 16)
            ? elapsed * rate_ / kNanosecondsPerSecond
            : static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed) * rate_ / kNanosecondsPerSecond);
    while (due > framesSinceEpoch_) {
        const int n = static_cast<int>(
            std::min<std::uint64_t>(due - framesSinceEpoch_, static_cast<std::uint64_t>(kChunkFrames - pending_)));
        framesSinceEpoch_ += static_cast<std::uint64_t>(n);
        framesTotal_ += static_cast<std::uint64_t>(n);
        pending_ += n;
        if (pending_ == kChunkFrames) {
            handOn();
        }
    }
    // No earlier than the frame after the last one due can come due: the
    // frame period in 32.32 fixed point, rounded down, times that frame's
    // number. Never later than the exact instant, so the test above only
    // lets through a few calls that find nothing new, and it divides
    // nothing.
    nextFrameAt_ = rateEpoch_ + static_cast<Nanoseconds>(
                                    (static_cast<unsigned __int128>(framesSinceEpoch_ + 1) * framePeriod_) >> 32);
}

// When frame `frame` of the present rate began to play.
Nanoseconds Gus::frameStart(std::uint64_t frame) const {
    return rateEpoch_ + static_cast<Nanoseconds>(static_cast<unsigned __int128>(frame) * kNanosecondsPerSecond / rate_);
}

bool Gus::audible() const {
    const std::uint8_t needed = kResetRun | kResetDac;
    return (state_.reset & needed) == needed && !(state_.mixControl & kMixLineOutOff);
}

// Mixes one voice up to the last frame due, as it stands now.
void Gus::catchUp(int index) {
    const int from = mixedFrames_[static_cast<std::size_t>(index)];
    if (from == pending_) {
        return;
    }
    mixedFrames_[static_cast<std::size_t>(index)] = pending_;
    Voice& v = state_.voices[static_cast<std::size_t>(index)];
    if (!(state_.reset & kResetRun) || index >= state_.activeVoices ||
        ((v.control & kStopped) && (v.volumeControl & kStopped))) {
        return;
    }
    if (((mutedVoices_ >> static_cast<unsigned>(index)) & 1U) != 0) {
        std::int32_t* out = mutedMix_.data() + 2 * from;
        std::fill_n(out, 2 * (pending_ - from), 0);
        mixVoice(v, out, pending_ - from);
        return;
    }
    mixVoice(v, mix_.data() + 2 * from, pending_ - from);
}

void Gus::catchUpAll() {
    if (caughtUpTo_ == pending_) {
        return;  // every voice is mixed up to here already
    }
    for (int i = 0; i < kVoices; ++i) {
        catchUp(i);
    }
    caughtUpTo_ = pending_;
}

// Every voice mixed up to now, and the frames due handed to the output.
void Gus::handOn() {
    if (pending_ == 0) {
        return;
    }
    catchUpAll();
    const int n = pending_;
    if (output_ != nullptr) {
        if (audible()) {
            if (mixGain_ != 0) {
                gainToFrames(n * 2);
            } else {
                clampToFrames(n * 2);
            }
        } else {
            std::fill_n(frames_.begin(), n * 2, std::int16_t{0});
        }
        output_->playAt(frameStart(framesSinceEpoch_ - static_cast<std::uint64_t>(n)), frames_.data(),
                        static_cast<std::size_t>(n), 2, rate_);
    }
    std::fill_n(mix_.begin(), n * 2, 0);
    mixedFrames_.fill(0);
    pending_ = 0;
    caughtUpTo_ = 0;
}

// The mix as 16-bit samples, saturated at both ends.
void Gus::clampToFrames(int samples) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= samples; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mix_[static_cast<std::size_t>(i)]));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mix_[static_cast<std::size_t>(i + 4)]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&frames_[static_cast<std::size_t>(i)]), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < samples; ++i) {
        frames_[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::clamp(mix_[static_cast<std::size_t>(i)], -32768, 32767));
    }
}

void Gus::setMixGain(double gain) {
    mixGain_ = gain > 0 ? std::max<std::int64_t>(std::llround(gain * kMixGainUnity), 1) : 0;
}

// The mix times the gain, rounded, as 16-bit samples saturated at both
// ends; what reaches full scale is counted by its cause, with the largest
// sum. At a gain of 1 the samples are the plain saturation's: a chunk in
// which none reaches full scale (as most) is only looked at for that, since
// the largest sum matters only beside one that did.
void Gus::gainToFrames(int samples) {
    MixLevel& level = mixLevel_;
    const std::int32_t* mix = mix_.data();
    std::int32_t peak = level.peak;
    std::uint32_t byMix = 0;
    std::uint32_t byGain = 0;
    auto atFullScale = [](std::int32_t sum) { return static_cast<std::uint32_t>((sum >= 32767) | (sum <= -32768)); };
    if (mixGain_ == kMixGainUnity) {
        clampToFrames(samples);
        std::uint32_t any = 0;
        int i = 0;
#if defined(__SSE2__)
        __m128i full = _mm_setzero_si128();
        const __m128i high = _mm_set1_epi32(32766);
        const __m128i low = _mm_set1_epi32(-32767);
        for (; i + 4 <= samples; i += 4) {
            const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i));
            full = _mm_or_si128(full, _mm_or_si128(_mm_cmpgt_epi32(sum, high), _mm_cmplt_epi32(sum, low)));
        }
        any = static_cast<std::uint32_t>(_mm_movemask_epi8(full));
#endif
        for (; i < samples; ++i) {
            any |= atFullScale(mix[i]);
        }
        if (any != 0) {
            for (i = 0; i < samples; ++i) {
                peak = std::max(peak, mix[i] < 0 ? -mix[i] : mix[i]);
                byMix += atFullScale(mix[i]);
            }
        }
    } else {
        const std::int64_t gain = mixGain_;
        std::int16_t* out = frames_.data();
        for (int i = 0; i < samples; ++i) {
            const std::int32_t sum = mix[i];
            peak = std::max(peak, sum < 0 ? -sum : sum);
            const std::int64_t scaled = (sum * gain + kMixGainUnity / 2) >> kMixGainShift;
            const auto full = static_cast<std::uint32_t>((scaled >= 32767) | (scaled <= -32768));
            const std::uint32_t mixFull = atFullScale(sum);
            byMix += full & mixFull;
            byGain += full & (mixFull ^ 1U);
            out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(scaled, -32768, 32767));
        }
    }
    level.peak = peak;
    level.mixClipped += byMix;
    level.gainClipped += byGain;
    level.samples += static_cast<std::uint64_t>(samples);
}

void Gus::mixVoice(Voice& v, std::int32_t* out, int frames) {
    if (!(v.volumeControl & kStopped)) {
        const int done = mixRamping(v, out, frames);
        out += done * 2;
        frames -= done;
    }
    if (frames > 0 && !(v.control & kStopped)) {
        mixSteady(v, out, frames);
    }
}

// At or past the end, at `position` (where a mixing loop has taken the
// voice): a looping voice goes on at the start plus the overshoot, a one-shot
// voice stops at the end. The voice and `position` both get the new
// position. Returns false once stopped.
bool Gus::wrapAtEnd(Voice& v, std::uint32_t& position) {
    if (!(v.control & kLoop)) {
        v.position = v.end;
        v.control = static_cast<std::uint8_t>(v.control | kStopped);
        return false;
    }
    const std::uint32_t overshoot = position - v.end;
    const std::uint32_t length = v.end > v.start ? v.end - v.start : 0;
    position = v.start + (length != 0 ? overshoot % length : 0);
    v.position = position;
    return true;
}

// While the volume moves: first the ramp on its own, frame by frame, which
// gives each frame's gains and the frame on which the ramp reaches its bound;
// then the wave over those frames at those gains (the wave and the ramp do
// not depend on each other). Returns the frames mixed before the ramp reached
// its bound (all of them if it did not).
int Gus::mixRamping(Voice& v, std::int32_t* out, int frames) {
    const std::int32_t panL = panLeft_[v.pan];
    const std::int32_t panR = panRight_[v.pan];
    int ramped = frames;
    for (int i = 0; i < frames; ++i) {
        const std::int32_t gain = volumeGain_[v.volume >> kFractionBits];
        rampLeft_[static_cast<std::size_t>(i)] = (gain * panL) >> kGainShift;
        rampRight_[static_cast<std::size_t>(i)] = (gain * panR) >> kGainShift;
        if (!stepRamp(v)) {
            ramped = i + 1;
            break;
        }
    }
    if (!(v.control & kStopped)) {
        mixAtRampGains(v, out, ramped);
    }
    return ramped;
}

// The wave over `frames` frames, each at its own gains from the ramp.
void Gus::mixAtRampGains(Voice& v, std::int32_t* out, int frames) {
    const std::uint32_t step = static_cast<std::uint32_t>(v.frequency) >> 1;
    const std::uint8_t* dram = dram_.data();
    std::uint32_t position = v.position;
    for (int i = 0; i < frames; ++i) {
        const std::int32_t s = SampleAt(dram, position, kAddressMask);
        out[2 * i] += (s * rampLeft_[static_cast<std::size_t>(i)]) >> kGainShift;
        out[2 * i + 1] += (s * rampRight_[static_cast<std::size_t>(i)]) >> kGainShift;
        position += step;
        if (position >= v.end && !wrapAtEnd(v, position)) {
            return;
        }
    }
    v.position = position;
}

// Moves the volume one frame along its ramp; false once the bound is reached.
bool Gus::stepRamp(Voice& v) {
    const std::uint32_t step = RampStep(v.rampRate);
    if (v.volumeControl & kDecreasing) {
        const std::uint32_t lower = Bound(v.rampStart);
        if (v.volume > lower + step) {
            v.volume -= step;
            return true;
        }
        v.volume = lower;
    } else {
        const std::uint32_t upper = Bound(v.rampEnd);
        if (v.volume + step < upper) {
            v.volume += step;
            return true;
        }
        v.volume = upper;
    }
    v.volumeControl = static_cast<std::uint8_t>(v.volumeControl | kStopped);
    return false;
}

// The hot path: constant gains, and the frames up to the next end crossing
// run without a boundary test.
void Gus::mixSteady(Voice& v, std::int32_t* out, int frames) {
    const std::int32_t gain = volumeGain_[v.volume >> kFractionBits];
    const std::int32_t gainL = (gain * panLeft_[v.pan]) >> kGainShift;
    const std::int32_t gainR = (gain * panRight_[v.pan]) >> kGainShift;
    const std::uint32_t step = static_cast<std::uint32_t>(v.frequency) >> 1;
    const std::uint8_t* dram = dram_.data();
    std::uint32_t position = v.position;
    while (frames > 0) {
        int run = frames;
        if (position >= v.end) {
            run = 1;
        } else if (position + static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(frames - 1) < v.end) {
            run = frames;  // the usual case: the end lies beyond this chunk
        } else {
            const std::uint32_t toEnd = (v.end - position + step - 1) / step;
            run = static_cast<int>(std::min<std::uint32_t>(toEnd, static_cast<std::uint32_t>(frames)));
        }
        if (position < v.end) {
            position = mixRun(dram, position, step, gainL, gainR, out, run);
        } else {
            // Past the end (a position set there): one frame, the address wrapped.
            const std::int32_t s = SampleAt(dram, position, kAddressMask);
            out[0] += (s * gainL) >> kGainShift;
            out[1] += (s * gainR) >> kGainShift;
            position += step;
        }
        out += 2 * run;
        frames -= run;
        if (position >= v.end && !wrapAtEnd(v, position)) {
            return;
        }
    }
    v.position = position;
}

// `frames` frames of one voice whose positions all lie below its end, so
// every address is inside the card's memory and its neighbour is too (the
// copy of byte 0 stands after the last); see Interpolate and kLargestGain.
// Returns the position after the last frame.
std::uint32_t Gus::mixRun(const std::uint8_t* dram, std::uint32_t position, std::uint32_t step, std::int32_t gainL,
                          std::int32_t gainR, std::int32_t* out, int frames) {
    int i = 0;
#if ZINDELOR_GUS_SHUFFLE_KERNEL
    if (kHaveWideShuffle) {
        i = MixEights(dram, position, step, gainL, gainR, out, frames);
        position += static_cast<std::uint32_t>(i) * step;
    }
#endif
#if defined(__SSE2__)
    // Four frames at a time: the four sample pairs gathered into 16-bit lanes,
    // interpolated with one multiply-add, then weighted for both sides.
    const __m128i fractionMask = _mm_set1_epi32(static_cast<int>(kFractionMask));
    const __m128i whole = _mm_set1_epi32(1 << kFractionBits);
    const __m128i gains = _mm_setr_epi32(gainL, gainR, gainL, gainR);
    const __m128i step4 = _mm_set1_epi32(static_cast<int>(step * 4));
    __m128i positions = _mm_setr_epi32(static_cast<int>(position), static_cast<int>(position + step),
                                       static_cast<int>(position + 2 * step), static_cast<int>(position + 3 * step));
    for (; i + 4 <= frames; i += 4) {
        auto pair = [&](std::uint32_t p) {
            std::uint16_t bytes;
            std::memcpy(&bytes, dram + (p >> kFractionBits), 2);
            return static_cast<std::int16_t>(bytes);
        };
        __m128i raw = _mm_cvtsi32_si128(pair(position));
        raw = _mm_insert_epi16(raw, pair(position + step), 1);
        raw = _mm_insert_epi16(raw, pair(position + 2 * step), 2);
        raw = _mm_insert_epi16(raw, pair(position + 3 * step), 3);
        position += 4 * step;
        // Bytes s0 s1 of each frame become the signed 16-bit lanes (s0, s1).
        const __m128i samples = _mm_srai_epi16(_mm_unpacklo_epi8(raw, raw), 8);
        const __m128i fraction = _mm_and_si128(positions, fractionMask);
        const __m128i weights = _mm_or_si128(_mm_sub_epi32(whole, fraction), _mm_slli_epi32(fraction, 16));
        const __m128i s = _mm_srai_epi32(_mm_madd_epi16(samples, weights), 1);
        positions = _mm_add_epi32(positions, step4);
        // Each sample sign-extended in its 32-bit lane meets (gain, 0).
        const __m128i first = _mm_madd_epi16(_mm_unpacklo_epi32(s, s), gains);
        const __m128i second = _mm_madd_epi16(_mm_unpackhi_epi32(s, s), gains);
        __m128i* at = reinterpret_cast<__m128i*>(out + 2 * i);
        _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_srai_epi32(first, kGainShift)));
        _mm_storeu_si128(at + 1, _mm_add_epi32(_mm_loadu_si128(at + 1), _mm_srai_epi32(second, kGainShift)));
    }
#endif
    for (; i < frames; ++i) {
        const std::int32_t s = SampleAt(dram, position, ~0u);
        out[2 * i] += (s * gainL) >> kGainShift;
        out[2 * i + 1] += (s * gainR) >> kGainShift;
        position += step;
    }
    return position;
}

}  // namespace machine
