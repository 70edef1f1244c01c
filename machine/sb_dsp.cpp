#include "machine/sb_dsp.h"

#include <algorithm>

namespace machine {

namespace {

// Ports relative to the base.
constexpr std::uint16_t kResetPort = 0x6;
constexpr std::uint16_t kReadDataPort = 0xA;
constexpr std::uint16_t kWritePort = 0xC;
constexpr std::uint16_t kReadStatusPort = 0xE;
constexpr std::uint16_t kAck16Port = 0xF;

constexpr std::uint8_t kOriginal = 1u << static_cast<int>(SbKind::Original);
constexpr std::uint8_t kHighSpeed = 1u << static_cast<int>(SbKind::HighSpeed);
constexpr std::uint8_t kSixteen = 1u << static_cast<int>(SbKind::Sixteen);
constexpr std::uint8_t kAllKinds = kOriginal | kHighSpeed | kSixteen;
constexpr std::uint8_t kHighSpeedKinds = kHighSpeed | kSixteen;

// 0xB0 / 0xC0 family command and mode bits.
constexpr std::uint8_t kFamilyInput = 0x08;
constexpr std::uint8_t kFamilyAutoInit = 0x04;
constexpr std::uint8_t kModeSigned = 0x10;
constexpr std::uint8_t kModeStereo = 0x20;

// The rate range of 0x41 / 0x42.
constexpr std::uint32_t kMinOutputRate = 5000;
constexpr std::uint32_t kMaxOutputRate = 45000;

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

// Major and minor DSP version of each kind.
constexpr std::array<std::array<std::uint8_t, 2>, 3> kVersions = {{{1, 5}, {3, 2}, {4, 5}}};

std::uint16_t Word(std::uint8_t low, std::uint8_t high) { return static_cast<std::uint16_t>(low | (high << 8)); }

}  // namespace

const std::array<SbDsp::CommandInfo, 256>& SbDsp::Commands() {
    static const std::array<CommandInfo, 256> table = [] {
        std::array<CommandInfo, 256> t{};
        // Argument bytes of the commands no kind here carries out, so that
        // their arguments are not taken for commands.
        for (const auto& [opcode, args] : std::initializer_list<std::pair<int, int>>{{0x10, 1},
                                                                                     {0x16, 2},
                                                                                     {0x17, 2},
                                                                                     {0x24, 2},
                                                                                     {0x38, 1},
                                                                                     {0x74, 2},
                                                                                     {0x75, 2},
                                                                                     {0x76, 2},
                                                                                     {0x77, 2},
                                                                                     {0x80, 2},
                                                                                     {0xE2, 1},
                                                                                     {0xE4, 1}}) {
            t[static_cast<std::size_t>(opcode)].args = static_cast<std::uint8_t>(args);
        }
        const auto set = [&](int opcode, int args, std::uint8_t kinds, Handler run) {
            t[static_cast<std::size_t>(opcode)] = CommandInfo{static_cast<std::uint8_t>(args), kinds, run};
        };
        set(0x14, 2, kAllKinds, &SbDsp::playSingle8);
        set(0x1C, 0, kAllKinds, &SbDsp::playAuto8);
        set(0x40, 1, kAllKinds, &SbDsp::setTimeConstant);
        set(0x41, 2, kSixteen, &SbDsp::setOutputRate);
        set(0x42, 2, kSixteen, &SbDsp::setOutputRate);
        set(0x48, 2, kHighSpeedKinds, &SbDsp::setBlockSize);
        set(0x90, 0, kHighSpeedKinds, &SbDsp::playHighSpeedAuto);
        set(0x91, 0, kHighSpeedKinds, &SbDsp::playHighSpeedSingle);
        for (int opcode = 0xB0; opcode <= 0xBF; ++opcode) {
            set(opcode, 3, kSixteen, &SbDsp::play16Family);
        }
        for (int opcode = 0xC0; opcode <= 0xCF; ++opcode) {
            set(opcode, 3, kSixteen, &SbDsp::play8Family);
        }
        set(0xD0, 0, kAllKinds, &SbDsp::halt8);
        set(0xD1, 0, kAllKinds, &SbDsp::speakerOn);
        set(0xD3, 0, kAllKinds, &SbDsp::speakerOff);
        set(0xD4, 0, kAllKinds, &SbDsp::continue8);
        set(0xD5, 0, kSixteen, &SbDsp::halt16);
        set(0xD6, 0, kSixteen, &SbDsp::continue16);
        set(0xD8, 0, kAllKinds, &SbDsp::speakerStatus);
        set(0xD9, 0, kSixteen, &SbDsp::exitAuto16);
        set(0xDA, 0, kHighSpeedKinds, &SbDsp::exitAuto8);
        set(0xE0, 1, kAllKinds, &SbDsp::invert);
        set(0xE1, 0, kAllKinds, &SbDsp::version);
        set(0xF2, 0, kAllKinds, &SbDsp::interrupt8);
        set(0xF3, 0, kSixteen, &SbDsp::interrupt16);
        return t;
    }();
    return table;
}

SbDsp::SbDsp(const SbConfig& config, Clock& clock, PortBus& bus, Pic& pic, Dma& dma, SoundOutput* const& output)
    : config_(config),
      clock_(clock),
      pic_(pic),
      dma_(dma),
      output_(output),
      bus_(bus),
      raw_(kMaxBlockBytes),
      pcm_(kMaxBlockBytes / 2) {
    handler_.context = this;
    handler_.read8 = &SbDsp::readPort;
    handler_.write8 = &SbDsp::writePort;
    for (const std::uint16_t offset : {kResetPort, kReadDataPort, kWritePort, kReadStatusPort, kAck16Port}) {
        bus.attach(static_cast<std::uint16_t>(config_.port + offset), &handler_);
    }
    endEvent_ = clock.addEvent(&SbDsp::onBlockEnd, this);
    readyEvent_ = clock.addEvent(&SbDsp::onReady, this);
    reset();
}

SbDsp::~SbDsp() {
    for (const std::uint16_t offset : {kResetPort, kReadDataPort, kWritePort, kReadStatusPort, kAck16Port}) {
        bus_.detach(static_cast<std::uint16_t>(config_.port + offset));
    }
    clock_.cancel(endEvent_);
    clock_.cancel(readyEvent_);
}

void SbDsp::reset() {
    clock_.cancel(endEvent_);
    clock_.cancel(readyEvent_);
    state_ = State{};
}

std::uint32_t SbDsp::rate() const {
    if (state_.outputRate != 0) {
        return state_.outputRate;
    }
    return 1000000u / (256u - state_.timeConstant);
}

// With a time constant a sample lasts a whole number of microseconds; a rate
// set in Hz divides the second as closely as nanoseconds allow.
Nanoseconds SbDsp::framesToNanoseconds(std::uint64_t frames) const {
    if (state_.outputRate != 0) {
        return (frames * kNanosecondsPerSecond + state_.outputRate - 1) / state_.outputRate;
    }
    return frames * (256u - state_.timeConstant) * 1000u;
}

std::uint32_t SbDsp::framesPlayedAt(Nanoseconds when) const {
    const Block& b = state_.block;
    if (b.paused || when <= b.start) {
        return b.paused ? b.baseFrame : std::min(b.baseFrame, b.available);
    }
    const std::uint64_t elapsed = when - b.start;
    const std::uint64_t frames = state_.outputRate != 0 ? elapsed * state_.outputRate / kNanosecondsPerSecond
                                                        : elapsed / ((256u - state_.timeConstant) * 1000u);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(b.baseFrame + frames, b.available));
}

void SbDsp::flush() {
    Block& b = state_.block;
    if (!b.active) {
        return;
    }
    const std::uint32_t played = framesPlayedAt(clock_.now());
    if (played <= b.emitted) {
        return;
    }
    std::int16_t* first = pcm_.data() + static_cast<std::size_t>(b.emitted) * static_cast<std::size_t>(b.channels);
    const std::size_t frames = played - b.emitted;
    const std::size_t count = frames * static_cast<std::size_t>(b.channels);
    // The first cards route their digital output through the speaker switch.
    if (config_.kind != SbKind::Sixteen && !state_.speaker) {
        std::fill(first, first + count, std::int16_t{0});
    }
    if (output_ != nullptr) {
        const Nanoseconds start = b.start + framesToNanoseconds(b.emitted - std::min(b.emitted, b.baseFrame));
        output_->playAt(start, first, frames, b.channels, rate());
    }
    b.emitted = played;
}

void SbDsp::startBlock(bool sixteenBit, bool isSigned, int channels, std::uint32_t samples, bool autoInit,
                       bool highSpeed) {
    stopBlock();
    Block& b = state_.block;
    b = Block{};
    b.sixteenBit = sixteenBit;
    b.isSigned = isSigned;
    b.channels = channels;
    b.autoInit = autoInit;
    b.highSpeed = highSpeed;
    b.frames = std::max<std::uint32_t>(1, samples / static_cast<std::uint32_t>(channels));
    b.active = true;
    fetchBlock();
}

// Takes the block through the DMA channel and converts it to signed 16 bits.
void SbDsp::fetchBlock() {
    Block& b = state_.block;
    const std::size_t width = b.sixteenBit ? 2 : 1;
    const std::size_t frameBytes = width * static_cast<std::size_t>(b.channels);
    const std::size_t wanted = std::min(static_cast<std::size_t>(b.frames) * frameBytes, kMaxBlockBytes);
    const int channel = b.sixteenBit ? config_.dma16 : config_.dma8;
    const std::size_t got = dma_.read(channel, raw_.data(), wanted);
    b.available = static_cast<std::uint32_t>(got / frameBytes);
    const std::size_t samples = static_cast<std::size_t>(b.available) * static_cast<std::size_t>(b.channels);
    for (std::size_t i = 0; i < samples; ++i) {
        int value;
        if (b.sixteenBit) {
            const std::uint16_t word = Word(raw_[2 * i], raw_[2 * i + 1]);
            value = b.isSigned ? static_cast<std::int16_t>(word) : word - 32768;
        } else {
            value = (b.isSigned ? static_cast<std::int8_t>(raw_[i]) : raw_[i] - 128) * 256;
        }
        pcm_[i] = static_cast<std::int16_t>(value);
    }
    b.start = clock_.now();
    b.baseFrame = 0;
    b.emitted = 0;
    b.paused = false;
    scheduleEnd();
}

void SbDsp::scheduleEnd() {
    const Block& b = state_.block;
    clock_.schedule(endEvent_, b.start + framesToNanoseconds(b.available - b.baseFrame));
}

void SbDsp::stopBlock() {
    if (state_.block.active) {
        flush();
        state_.block.active = false;
    }
    clock_.cancel(endEvent_);
}

void SbDsp::onBlockEnd(void* self) {
    SbDsp& dsp = *static_cast<SbDsp*>(self);
    Block& b = dsp.state_.block;
    dsp.flush();
    if (b.available < b.frames) {
        b.active = false;  // waits for DMA that never comes
        return;
    }
    const bool sixteenBit = b.sixteenBit;
    if (b.autoInit) {
        dsp.fetchBlock();
    } else {
        b.active = false;
    }
    dsp.raiseIrq(sixteenBit);
}

void SbDsp::raiseIrq(bool sixteenBit) {
    bool& pending = sixteenBit ? state_.irq16Pending : state_.irq8Pending;
    if (pending) {
        return;
    }
    pending = true;
    pic_.raise(config_.irq);
}

void SbDsp::onReady(void* self) {
    SbDsp& dsp = *static_cast<SbDsp*>(self);
    dsp.state_.resetting = false;
    dsp.pushOutput(kReadyByte);
}

void SbDsp::writeReset(std::uint8_t value) {
    if (value & 1) {
        if (!state_.resetLine) {
            stopBlock();
            const std::uint8_t timeConstant = state_.timeConstant;
            const std::uint32_t outputRate = state_.outputRate;
            state_ = State{};
            state_.timeConstant = timeConstant;
            state_.outputRate = outputRate;
            state_.resetLine = true;
            state_.resetting = true;
            clock_.cancel(readyEvent_);
        }
        return;
    }
    if (state_.resetLine) {
        state_.resetLine = false;
        clock_.schedule(readyEvent_, clock_.now() + kResetDelay);
    }
}

void SbDsp::pushOutput(std::uint8_t value) {
    if (state_.outputCount < state_.output.size()) {
        state_.output[state_.outputCount++] = value;
    }
}

std::uint8_t SbDsp::readData() {
    if (state_.outputCount > 0) {
        state_.lastRead = state_.output[0];
        std::copy(state_.output.begin() + 1, state_.output.end(), state_.output.begin());
        --state_.outputCount;
    }
    return state_.lastRead;
}

void SbDsp::writeData(std::uint8_t value) {
    // In reset, and through a high-speed block, the DSP takes no commands.
    if (state_.resetting || (state_.block.active && state_.block.highSpeed)) {
        return;
    }
    if (state_.argCount < state_.argsWanted) {
        state_.args[state_.argCount++] = value;
    } else {
        state_.command = value;
        state_.argsWanted = Commands()[value].args;
        state_.argCount = 0;
    }
    if (state_.argCount == state_.argsWanted) {
        state_.argsWanted = 0;
        state_.argCount = 0;
        execute();
    }
}

void SbDsp::execute() {
    const CommandInfo& info = Commands()[state_.command];
    const std::uint8_t kindBit = static_cast<std::uint8_t>(1u << static_cast<int>(config_.kind));
    if (info.run != nullptr && (info.kinds & kindBit) != 0) {
        (this->*info.run)();
    }
}

std::uint8_t SbDsp::readPort(void* self, std::uint16_t port) {
    SbDsp& dsp = *static_cast<SbDsp*>(self);
    switch (static_cast<std::uint16_t>(port - dsp.config_.port)) {
        case kReadDataPort:
            return dsp.readData();
        case kWritePort:
            return dsp.state_.resetting ? 0xFF : 0x7F;
        case kReadStatusPort:
            dsp.state_.irq8Pending = false;
            return dsp.state_.outputCount > 0 ? 0xFF : 0x7F;
        case kAck16Port:
            if (dsp.config_.kind == SbKind::Sixteen) {
                dsp.state_.irq16Pending = false;
            }
            return 0xFF;
        default:
            return 0xFF;
    }
}

void SbDsp::writePort(void* self, std::uint16_t port, std::uint8_t value) {
    SbDsp& dsp = *static_cast<SbDsp*>(self);
    switch (static_cast<std::uint16_t>(port - dsp.config_.port)) {
        case kResetPort:
            dsp.writeReset(value);
            return;
        case kWritePort:
            dsp.writeData(value);
            return;
        default:
            return;
    }
}

void SbDsp::pause(bool sixteenBit) {
    Block& b = state_.block;
    if (!b.active || b.paused || b.sixteenBit != sixteenBit) {
        return;
    }
    flush();
    b.baseFrame = framesPlayedAt(clock_.now());
    b.paused = true;
    clock_.cancel(endEvent_);
}

void SbDsp::resume(bool sixteenBit) {
    Block& b = state_.block;
    if (!b.active || !b.paused || b.sixteenBit != sixteenBit) {
        return;
    }
    b.paused = false;
    b.start = clock_.now();
    scheduleEnd();
}

// A rate change takes effect from now on: the block so far keeps the old one.
void SbDsp::setTimeConstant() {
    const bool running = state_.block.active && !state_.block.paused;
    if (running) {
        pause(state_.block.sixteenBit);
    }
    state_.timeConstant = state_.args[0];
    state_.outputRate = 0;
    if (running) {
        resume(state_.block.sixteenBit);
    }
}

void SbDsp::setOutputRate() {
    const bool running = state_.block.active && !state_.block.paused;
    if (running) {
        pause(state_.block.sixteenBit);
    }
    const std::uint32_t hz = Word(state_.args[1], state_.args[0]);  // high byte first
    state_.outputRate = std::clamp(hz, kMinOutputRate, kMaxOutputRate);
    if (running) {
        resume(state_.block.sixteenBit);
    }
}

void SbDsp::setBlockSize() { state_.blockSize = Word(state_.args[0], state_.args[1]); }

void SbDsp::playSingle8() { startBlock(false, false, 1, Word(state_.args[0], state_.args[1]) + 1u, false, false); }

void SbDsp::playAuto8() { startBlock(false, false, 1, state_.blockSize + 1u, true, false); }

void SbDsp::playHighSpeedSingle() { startBlock(false, false, 1, state_.blockSize + 1u, false, true); }

void SbDsp::playHighSpeedAuto() { startBlock(false, false, 1, state_.blockSize + 1u, true, true); }

void SbDsp::play16Family() {
    if (state_.command & kFamilyInput) {
        return;  // recording is not part of this card
    }
    const std::uint8_t mode = state_.args[0];
    startBlock(true, (mode & kModeSigned) != 0, (mode & kModeStereo) ? 2 : 1, Word(state_.args[1], state_.args[2]) + 1u,
               (state_.command & kFamilyAutoInit) != 0, false);
}

void SbDsp::play8Family() {
    if (state_.command & kFamilyInput) {
        return;
    }
    const std::uint8_t mode = state_.args[0];
    startBlock(false, (mode & kModeSigned) != 0, (mode & kModeStereo) ? 2 : 1,
               Word(state_.args[1], state_.args[2]) + 1u, (state_.command & kFamilyAutoInit) != 0, false);
}

void SbDsp::halt8() { pause(false); }
void SbDsp::continue8() { resume(false); }
void SbDsp::halt16() { pause(true); }
void SbDsp::continue16() { resume(true); }

void SbDsp::speakerOn() {
    flush();
    state_.speaker = true;
}

void SbDsp::speakerOff() {
    flush();
    state_.speaker = false;
}

void SbDsp::speakerStatus() { pushOutput(state_.speaker ? 0xFF : 0x00); }

void SbDsp::exitAuto8() {
    if (state_.block.active && !state_.block.sixteenBit) {
        state_.block.autoInit = false;
    }
}

void SbDsp::exitAuto16() {
    if (state_.block.active && state_.block.sixteenBit) {
        state_.block.autoInit = false;
    }
}

void SbDsp::invert() { pushOutput(static_cast<std::uint8_t>(~state_.args[0])); }

void SbDsp::version() {
    const auto& v = kVersions[static_cast<std::size_t>(config_.kind)];
    pushOutput(v[0]);
    pushOutput(v[1]);
}

void SbDsp::interrupt8() { raiseIrq(false); }
void SbDsp::interrupt16() { raiseIrq(true); }

}  // namespace machine
