#include "machine/vga.h"

#include <cstring>

namespace machine {

namespace {

// The sixteen colours of the BIOS's 256-colour palette, then its grey ramp.
constexpr std::uint8_t kCgaColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
constexpr std::uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
// Nine hue circles of 24 entries: three intensities times three saturations,
// each given by the five levels its components step through.
constexpr std::uint8_t kHueLevels[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                           {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                           {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
// Which level each of red, green, blue takes around a hue circle.
constexpr std::uint8_t kHueCircle[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                            {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                            {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                            {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};

}  // namespace

Vga::Vga(Clock& clock, PortBus& bus, Memory& memory) : clock_(clock), memory_(memory) {
    handler_.context = this;
    handler_.read8 = &Vga::readPort;
    handler_.write8 = &Vga::writePort;
    handler_.matchesFrom = &Vga::statusMatchesFrom;
    for (const int port : {0x3C7, 0x3C8, 0x3C9, 0x3D4, 0x3D5, 0x3DA}) {
        bus.attach(static_cast<std::uint16_t>(port), &handler_);
    }
    retraceEvent_ = clock.addEvent(&Vga::onRetraceStart, this);
    reset();
}

void Vga::reset() {
    state_ = State{};
    frames_ = 0;
    setMode(kTextMode);
}

void Vga::loadDefaultDac() {
    auto& dac = state_.dac;
    dac.fill(0);
    if (state_.mode == kTextMode) {
        // The 64 colours of the text attribute palette: rgbRGB, 2/3 and 1/3 intensity.
        for (int i = 0; i < 64; ++i) {
            const int r = ((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21;
            const int g = ((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21;
            const int b = (i & 1) * 42 + ((i >> 3) & 1) * 21;
            const auto at = static_cast<std::size_t>(i) * 3;
            dac[at + 0] = static_cast<std::uint8_t>(r);
            dac[at + 1] = static_cast<std::uint8_t>(g);
            dac[at + 2] = static_cast<std::uint8_t>(b);
        }
        return;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        std::memcpy(&dac[i * 3], kCgaColours[i], 3);
        std::memset(&dac[(16 + i) * 3], kGreys[i], 3);
    }
    for (std::size_t group = 0; group < 9; ++group) {
        for (std::size_t hue = 0; hue < 24; ++hue) {
            const std::size_t entry = 32 + group * 24 + hue;
            for (std::size_t c = 0; c < 3; ++c) {
                dac[entry * 3 + c] = kHueLevels[group][kHueCircle[hue][c]];
            }
        }
    }
}

void Vga::setMode(std::uint8_t mode) {
    state_.mode = mode == kGraphicsMode ? kGraphicsMode : kTextMode;
    if (state_.mode == kGraphicsMode) {
        std::memset(memory_.at(Memory::kGraphicsBase), 0, 0x10000);
    } else {
        std::uint8_t* text = memory_.at(Memory::kTextBase);
        for (int i = 0; i < kTextColumns * kTextRows; ++i) {
            text[i * 2] = ' ';
            text[i * 2 + 1] = 0x07;
        }
    }
    state_.crtc[0x0A] = 0x0D;  // underline cursor, shown
    state_.crtc[0x0B] = 0x0E;
    state_.crtc[0x0E] = 0;
    state_.crtc[0x0F] = 0;
    state_.dacWriteIndex = 0;
    state_.dacWriteComponent = 0;
    loadDefaultDac();
}

std::uint8_t Vga::inputStatus() const {
    const Nanoseconds inFrame = clock_.now() % kFrame;
    const Nanoseconds line = inFrame / kLine;
    std::uint8_t status = 0;
    if (line >= kRetraceFirstLine && line < kRetraceEndLine) {
        status |= 0x08;
    }
    if (line >= kVisibleLines || inFrame % kLine >= kHorizontalBlankStart) {
        status |= 0x01;
    }
    return status;
}

// Only the vertical retrace bit is reckoned ahead: it is set from the start
// of retrace line kRetraceFirstLine of each frame to the start of line
// kRetraceEndLine. For any other bit the answer is `now`: no time is skipped.
Nanoseconds Vga::statusMatchesFrom(void*, std::uint16_t port, std::uint8_t mask, std::uint8_t want, Nanoseconds now) {
    constexpr std::uint8_t kVerticalRetrace = 0x08;
    if (port != 0x3DA || mask != kVerticalRetrace) {
        return now;
    }
    constexpr Nanoseconds kStart = kRetraceFirstLine * kLine;
    constexpr Nanoseconds kEnd = kRetraceEndLine * kLine;
    const Nanoseconds frameBase = now - now % kFrame;
    const Nanoseconds inFrame = now - frameBase;
    const bool inRetrace = inFrame >= kStart && inFrame < kEnd;
    if (inRetrace == ((want & kVerticalRetrace) != 0)) {
        return now;
    }
    if (inRetrace) {
        return frameBase + kEnd;
    }
    return inFrame < kStart ? frameBase + kStart : frameBase + kFrame + kStart;
}

void Vga::setFrameListener(FrameListener* listener) {
    listener_ = listener;
    if (listener_ != nullptr) {
        scheduleNextRetrace();
    } else {
        clock_.cancel(retraceEvent_);
    }
}

void Vga::scheduleNextRetrace() {
    const Nanoseconds start = kRetraceFirstLine * kLine;
    const Nanoseconds now = clock_.now();
    Nanoseconds frameBase = now - now % kFrame;
    if (now % kFrame >= start) {
        frameBase += kFrame;
    }
    clock_.schedule(retraceEvent_, frameBase + start);
}

void Vga::onRetraceStart(void* self) {
    Vga& vga = *static_cast<Vga*>(self);
    ++vga.frames_;
    // Schedule first: the listener may advance time itself (pacing, key presses).
    const Nanoseconds next = vga.clock_.now() - vga.clock_.now() % kFrame + kFrame + kRetraceFirstLine * kLine;
    vga.clock_.schedule(vga.retraceEvent_, next);
    if (vga.listener_ != nullptr) {
        vga.listener_->onFrame(vga, vga.frames_);
    }
}

std::uint8_t Vga::readPort(void* self, std::uint16_t port) {
    Vga& vga = *static_cast<Vga*>(self);
    State& s = vga.state_;
    switch (port) {
        case 0x3DA:
            return vga.inputStatus();
        case 0x3C8:
            return s.dacWriteIndex;
        case 0x3C9: {
            const std::uint8_t value = s.dac[static_cast<std::size_t>(s.dacReadIndex) * 3 + s.dacReadComponent];
            if (++s.dacReadComponent == 3) {
                s.dacReadComponent = 0;
                ++s.dacReadIndex;
            }
            return value;
        }
        case 0x3D4:
            return s.crtcIndex;
        case 0x3D5:
            return s.crtcIndex < s.crtc.size() ? s.crtc[s.crtcIndex] : 0xFF;
        default:
            return 0xFF;
    }
}

void Vga::writePort(void* self, std::uint16_t port, std::uint8_t value) {
    Vga& vga = *static_cast<Vga*>(self);
    State& s = vga.state_;
    switch (port) {
        case 0x3C7:
            s.dacReadIndex = value;
            s.dacReadComponent = 0;
            break;
        case 0x3C8:
            s.dacWriteIndex = value;
            s.dacWriteComponent = 0;
            break;
        case 0x3C9:
            // Components collect in a latch; the entry changes with the blue.
            s.dacLatch[s.dacWriteComponent] = static_cast<std::uint8_t>(value & 0x3F);
            if (++s.dacWriteComponent == 3) {
                std::memcpy(&s.dac[s.dacWriteIndex * 3], s.dacLatch.data(), 3);
                s.dacWriteComponent = 0;
                ++s.dacWriteIndex;
            }
            break;
        case 0x3D4:
            s.crtcIndex = value;
            break;
        case 0x3D5:
            if (s.crtcIndex < s.crtc.size()) {
                s.crtc[s.crtcIndex] = value;
            }
            break;
        default:
            break;
    }
}

}  // namespace machine
