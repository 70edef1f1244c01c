// Helpers for the show's tests: the demo prepared on a virtual PC, screens
// seen by the monitor at each retrace, and the palette uploads of a call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "demo/demo.h"
#include "tests/test_pc.h"

namespace show_test {

inline platform::DosConfig ShowConfig(const testing_pc::TempDir& dir, std::uint32_t seed) {
    dir.copyAsset(demo::kModuleFileName);
    platform::DosConfig dos;
    dos.directory = dir.path().string();
    dos.fixedTime = seed;
    return dos;
}

// The demo with its module, prepared as the main program prepares it.
struct Show {
    explicit Show(std::uint32_t seed = 4711) : t(ShowConfig(dir, seed)), demo(*t.pc) {}
    platform::Pc& pc() { return *t.pc; }
    demo::DemoState& s() { return demo.state(); }
    std::uint8_t* bytes(gfx::Segment block) { return gfx::BlockBytes(pc(), block); }

    // Loads and prepares, switches to the graphics mode, then runs `body`;
    // the result is the program's exit code.
    int Run(const std::function<void()>& body) {
        return platform::RunProgram(pc(), [&] {
            demo.LoadProgramData();
            demo.PrepareDemo();
            gfx::SetGraphicsMode(pc());
            body();
        });
    }

    testing_pc::TempDir dir;
    testing_pc::TestPc t;
    demo::Demo demo;
};

// Calls `fn` at every retrace with the count of retraces since attach.
struct EachFrame : machine::FrameListener {
    EachFrame(machine::Vga& vga, std::function<void(const machine::Vga&, int)> fn) : vga_(vga), fn_(std::move(fn)) {
        vga_.setFrameListener(this);
    }
    ~EachFrame() override { vga_.setFrameListener(nullptr); }
    void onFrame(const machine::Vga& vga, std::uint64_t) override { fn_(vga, ++frames); }
    int frames = 0;

private:
    machine::Vga& vga_;
    std::function<void(const machine::Vga&, int)> fn_;
};

// The palettes a call uploads to the DAC, each with the frame it fell in.
struct Upload {
    std::array<std::uint8_t, 768> dac{};
    std::uint64_t frame = 0;  // retraces started before the upload began
};
struct PortWatch {
    std::vector<Upload> uploads;
    int retracePolls = 0;
};

inline PortWatch WatchPorts(platform::Pc& pc, const std::function<void()>& fn) {
    std::vector<machine::PortOp> log;
    const std::uint64_t startFrames = pc.machine.vga.framesSent();
    const machine::Nanoseconds firstRetrace = machine::Vga::kRetraceFirstLine * machine::Vga::kLine;
    pc.machine.bus.record(&log);
    fn();
    pc.machine.bus.record(nullptr);
    PortWatch w;
    std::size_t component = 0;
    for (const machine::PortOp& op : log) {
        if (op.kind == machine::PortOp::Kind::Read8 && op.port == 0x3DA) {
            ++w.retracePolls;
        } else if (op.kind == machine::PortOp::Kind::Write8 && op.port == 0x3C8) {
            Upload u;
            u.frame = op.time < firstRetrace ? 0 : (op.time - firstRetrace) / machine::Vga::kFrame + 1;
            u.frame -= startFrames;
            w.uploads.push_back(u);
            component = 0;
        } else if (op.kind == machine::PortOp::Kind::Write8 && op.port == 0x3C9 && !w.uploads.empty() &&
                   component < 768) {
            w.uploads.back().dac[component++] = static_cast<std::uint8_t>(op.value);
        }
    }
    return w;
}

// The non-zero pixels of a sprite at (x, y) that fall on the screen, and how
// many of them the screen shows.
struct SpriteMatch {
    int visible = 0;
    int matching = 0;
    bool exact() const { return visible > 0 && matching == visible; }
    bool mostly() const { return visible > 0 && matching * 3 >= visible; }  // a third at least
};
inline SpriteMatch MatchSprite(const std::uint8_t* screen, const machine::Memory& mem, gfx::Address sprite, int x,
                               int y) {
    const int w = mem.read16(sprite);
    const int h = mem.read16(sprite + 2);
    SpriteMatch m;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const int sx = x + i;
            const int sy = y + j;
            const std::uint8_t p = mem.at(sprite + 4)[j * w + i];
            if (p == 0 || sx < 0 || sy < 0 || sx >= 320 || sy >= 200) {
                continue;
            }
            ++m.visible;
            m.matching += screen[sy * 320 + sx] == p;
        }
    }
    return m;
}

// How many drawn pixels of sprite `a` at (ax, ay) fall on drawn pixels of
// sprite `b` at (bx, by).
struct SpriteOverlap {
    int drawn = 0;
    int onOther = 0;
};

inline SpriteOverlap OverlapOf(const machine::Memory& mem, gfx::Address a, int ax, int ay, gfx::Address b, int bx,
                               int by) {
    const int aw = mem.read16(a), ah = mem.read16(a + 2);
    const int bw = mem.read16(b), bh = mem.read16(b + 2);
    SpriteOverlap o;
    for (int j = 0; j < ah; ++j) {
        for (int i = 0; i < aw; ++i) {
            if (mem.at(a + 4)[j * aw + i] == 0) {
                continue;
            }
            ++o.drawn;
            const int u = ax + i - bx;
            const int v = ay + j - by;
            o.onOther += u >= 0 && v >= 0 && u < bw && v < bh && mem.at(b + 4)[v * bw + u] != 0;
        }
    }
    return o;
}

}  // namespace show_test
