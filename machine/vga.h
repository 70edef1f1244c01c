// A VGA in the two modes the program uses: 13h (320 x 200, 256 colours, one
// byte a pixel at A000:0000) and 3 (80 x 25 colour text at B800:0000).
//
// Timing: 449 lines of 31.778 us make a frame of 14.268 ms (70.086 Hz).
// Lines 400 and on are blanked; vertical retrace covers lines 412 and 413,
// so bit 3 of the input status register 0x3DA is 1 for about 63.6 us a frame.
// Each retrace start is a frame sent to the monitor: an attached listener
// sees the screen as it stands at that instant.
#pragma once

#include <array>
#include <cstdint>

#include "machine/clock.h"
#include "machine/memory.h"
#include "machine/port_bus.h"

namespace machine {

class Vga;

struct FrameListener {
    virtual ~FrameListener() = default;
    virtual void onFrame(const Vga& vga, std::uint64_t frameNumber) = 0;
};

class Vga {
public:
    static constexpr Nanoseconds kLine = 31778;
    static constexpr int kLinesPerFrame = 449;
    static constexpr Nanoseconds kFrame = kLine * kLinesPerFrame;
    static constexpr int kRetraceFirstLine = 412;
    static constexpr int kRetraceEndLine = 414;
    static constexpr int kVisibleLines = 400;
    static constexpr Nanoseconds kHorizontalBlankStart = 25422;  // 80% of a line

    static constexpr std::uint8_t kGraphicsMode = 0x13;
    static constexpr std::uint8_t kTextMode = 0x03;
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 200;
    static constexpr int kTextColumns = 80;
    static constexpr int kTextRows = 25;

    // Text attribute colour -> DAC entry, as the attribute controller maps them.
    static constexpr std::array<std::uint8_t, 16> kTextColourToDac = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                      56, 57, 58, 59, 60, 61, 62, 63};

    struct State {
        std::uint8_t mode = kTextMode;
        std::array<std::uint8_t, 768> dac{};
        std::uint8_t dacWriteIndex = 0;
        std::uint8_t dacReadIndex = 0;
        std::uint8_t dacWriteComponent = 0;
        std::uint8_t dacReadComponent = 0;
        std::array<std::uint8_t, 3> dacLatch{};
        std::uint8_t crtcIndex = 0;
        std::array<std::uint8_t, 25> crtc{};
    };

    Vga(Clock& clock, PortBus& bus, Memory& memory);
    Vga(const Vga&) = delete;
    Vga& operator=(const Vga&) = delete;

    // The BIOS mode set: clears the screen memory and loads the default DAC.
    void setMode(std::uint8_t mode);
    std::uint8_t mode() const { return state_.mode; }

    const std::array<std::uint8_t, 768>& dac() const { return state_.dac; }
    const std::uint8_t* graphicsMemory() const { return memory_.at(Memory::kGraphicsBase); }
    const std::uint8_t* textMemory() const { return memory_.at(Memory::kTextBase); }
    // Cursor position from the CRTC cursor location registers.
    int cursorOffset() const { return (state_.crtc[0x0E] << 8) | state_.crtc[0x0F]; }
    bool cursorVisible() const { return (state_.crtc[0x0A] & 0x20) == 0; }

    std::uint8_t inputStatus() const;

    void setFrameListener(FrameListener* listener);
    std::uint64_t framesSent() const { return frames_; }

    const State& state() const { return state_; }
    void reset();

private:
    static std::uint8_t readPort(void* self, std::uint16_t port);
    static void writePort(void* self, std::uint16_t port, std::uint8_t value);
    static Nanoseconds statusMatchesFrom(void* self, std::uint16_t port, std::uint8_t mask, std::uint8_t want,
                                         Nanoseconds now);
    static void onRetraceStart(void* self);
    void scheduleNextRetrace();
    void loadDefaultDac();

    Clock& clock_;
    Memory& memory_;
    State state_;
    PortHandler handler_;
    Clock::EventId retraceEvent_;
    FrameListener* listener_ = nullptr;
    std::uint64_t frames_ = 0;
};

}  // namespace machine
