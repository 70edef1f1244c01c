#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/julia.h"
#include "tests/show_fixture.h"

namespace {

using show_test::EachFrame;
using show_test::Show;

// What the monitor showed in graphics mode, frame by frame.
struct ShowLog {
    int graphicsFrames = 0;
    int titleFrames = 0;  // the title line alone, as the first graphics frame shows it
    int juliaFrames = 0;  // the bare picture, as the drop-in lands it
    int whiteFrames = 0;  // all-white palette: the ends of the painter and orbit parts, the circle part's start
    int firstWhite = 0;
    int lastGraphics = 0;
    std::array<std::uint8_t, 768> lastDac{};
};

struct Watch {
    Watch(Show& show, std::vector<std::uint8_t>& julia, std::function<void(int, const ShowLog&)> onFrame = {})
        : each(show.pc().machine.vga, [&, onFrame](const machine::Vga& vga, int retrace) {
              if (vga.mode() != machine::Vga::kGraphicsMode) {
                  return;
              }
              ++log.graphicsFrames;
              if (title.empty()) {
                  title.assign(vga.graphicsMemory(), vga.graphicsMemory() + 64000);
              }
              log.titleFrames += std::memcmp(vga.graphicsMemory(), title.data(), 64000) == 0;
              log.lastGraphics = retrace;
              log.lastDac = vga.dac();
              log.juliaFrames += std::memcmp(vga.graphicsMemory(), julia.data(), 64000) == 0;
              if (std::all_of(vga.dac().begin(), vga.dac().end(), [](std::uint8_t v) { return v == 63; })) {
                  ++log.whiteFrames;
                  log.firstWhite = log.firstWhite != 0 ? log.firstWhite : retrace;
              }
              if (onFrame) {
                  onFrame(retrace, log);
              }
          }) {}
    ShowLog log;
    std::vector<std::uint8_t> title;
    EachFrame each;
};

std::vector<std::uint8_t> JuliaPicture() {
    std::vector<std::uint8_t> p(64000);
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 320; ++j) {
            p[static_cast<std::size_t>(i * 320 + j)] = gfx::JuliaColour(i, j);
        }
    }
    return p;
}

bool AllOf(const std::array<std::uint8_t, 768>& dac, std::uint8_t v) {
    return std::all_of(dac.begin(), dac.end(), [v](std::uint8_t c) { return c == v; });
}

TEST(Timeline, RunsEveryPartFromTitleToEndScreen) {
    std::vector<std::uint8_t> julia = JuliaPicture();
    Show show;
    Watch watch(show, julia);
    EXPECT_EQ(show.demo.Run(), 0);
    // After the title, the drop-in, painter, orbit and circle parts: some 3600 frames.
    const int shown = watch.log.graphicsFrames - watch.log.titleFrames;
    EXPECT_GT(shown, 52 + 1457 + 1 + 64 + 1540 + 12 + 1 + 455 + 64);
    EXPECT_LT(shown, 3800);
    EXPECT_GE(watch.log.juliaFrames, 2);
    EXPECT_GT(watch.log.whiteFrames, 2);
    EXPECT_TRUE(AllOf(watch.log.lastDac, 0));  // it ends on the fade to black
    EXPECT_FALSE(show.s().abortRequested);
    EXPECT_EQ(show.pc().machine.vga.mode(), machine::Vga::kTextMode);
}

// Nothing before the painter part polls the keyboard: the title, the
// picture and the drop-in still appear; the painter part ends after its first
// frame and the other two parts are skipped.
TEST(Timeline, EscHeldFromTheStartSkipsToTheEndScreen) {
    std::vector<std::uint8_t> julia = JuliaPicture();
    Show show;
    show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
    Watch watch(show, julia);
    EXPECT_EQ(show.demo.Run(), 0);
    EXPECT_TRUE(show.s().abortRequested);
    EXPECT_GE(watch.log.juliaFrames, 2);  // frames 17 and 51 of the drop-in, the pause after it
    EXPECT_EQ(watch.log.whiteFrames, 0);  // neither the orbit nor the circle part
    EXPECT_GT(watch.log.graphicsFrames - watch.log.titleFrames, 52);
    EXPECT_LT(watch.log.graphicsFrames - watch.log.titleFrames, 52 + 200);
    EXPECT_EQ(show.pc().machine.vga.mode(), machine::Vga::kTextMode);
    EXPECT_EQ(std::memcmp(show.pc().machine.vga.textMemory(), show.pc().machine.memory.at(show.s().endScreen), 2400),
              0);
}

// Esc while the balls circle: the fade to white still runs, the circle part
// is skipped.
TEST(Timeline, EscDuringTheOrbitPartFadesToWhiteAndEnds) {
    std::vector<std::uint8_t> julia = JuliaPicture();
    Show show;
    int pressedAt = 0;
    Watch watch(show, julia, [&](int retrace, const ShowLog& log) {
        if (log.firstWhite != 0 && pressedAt == 0 && retrace == log.firstWhite + 300) {
            show.pc().machine.keyboard.pressKey(machine::Keyboard::kEscMake);
            pressedAt = retrace;
        }
    });
    EXPECT_EQ(show.demo.Run(), 0);
    ASSERT_NE(pressedAt, 0);
    EXPECT_TRUE(show.s().abortRequested);
    EXPECT_TRUE(AllOf(watch.log.lastDac, 63));
    // The frame of the press, 12 passes of the fade, then the text mode
    // (after the last pass's upload, the monitor still shows one frame of it).
    EXPECT_GE(watch.log.lastGraphics - pressedAt, 12);
    EXPECT_LE(watch.log.lastGraphics - pressedAt, 14);
    EXPECT_EQ(show.pc().machine.vga.mode(), machine::Vga::kTextMode);
}

// The show on one processor: how long the title stood, and a hash of each
// frame after it.
struct ProcessorRun {
    int titleFrames = 0;
    std::vector<std::size_t> afterTitle;
};

ProcessorRun RunOn(const machine::ProcessorModel& processor) {
    Show show;
    show.pc().machine.processor.select(processor);
    ProcessorRun run;
    std::vector<std::uint8_t> title;
    EachFrame each(show.pc().machine.vga, [&](const machine::Vga& vga, int) {
        if (vga.mode() != machine::Vga::kGraphicsMode) {
            return;
        }
        const std::string_view screen(reinterpret_cast<const char*>(vga.graphicsMemory()), 64000);
        if (title.empty()) {
            title.assign(screen.begin(), screen.end());
        }
        if (run.afterTitle.empty() && std::memcmp(screen.data(), title.data(), 64000) == 0) {
            ++run.titleFrames;
            return;
        }
        const std::string_view dac(reinterpret_cast<const char*>(vga.dac().data()), 768);
        run.afterTitle.push_back(std::hash<std::string_view>{}(screen) ^ (std::hash<std::string_view>{}(dac) << 1));
    });
    EXPECT_EQ(show.demo.Run(), 0);
    return run;
}

std::vector<std::size_t> WithoutRepeats(std::vector<std::size_t> frames) {
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// The title stands while the Julia set is computed, for as long as the
// processor model says the picture takes, then for the pause of 1500 retrace
// polls (24 retraces); on the 386 the drop-in's own start (its 52 cosines in
// software, 12 ms) misses one retrace more. After the title, a processor on
// which every frame's work fits between two retraces shows the very same
// frames; a slow one shows the same pictures, some for more retraces.
TEST(Timeline, TheTitleStandsAsLongAsTheJuliaSetTakes) {
    struct Case {
        const char* cpu;
        double juliaSeconds;  // as docs/cpu.md gives them
        bool partsFit;
    };
    const Case cases[] = {
        {"486dx2-66", 8.437, true},
        {"386dx33", 25.242, false},
        {"486dx4-100", 5.624, true},
        {"pentium100", 2.942, true},
    };
    const gfx::JuliaWork work = gfx::CountJuliaWork();
    EXPECT_EQ(work.pixels, 64000u);
    EXPECT_EQ(work.iterations, 208511u);
    std::vector<std::size_t> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpu);
        const machine::ProcessorModel& model = *machine::FindProcessor(c.cpu);
        machine::Clock clock;
        machine::Processor processor(clock);
        processor.select(model);
        const machine::Nanoseconds julia = processor.duration(work.cycles(processor));
        EXPECT_NEAR(static_cast<double>(julia) / 1e9, c.juliaSeconds, 0.0005);

        const ProcessorRun run = RunOn(model);
        const double expected = static_cast<double>(julia) / static_cast<double>(machine::Vga::kFrame) + 24;
        EXPECT_GE(run.titleFrames, expected - 1);
        EXPECT_LE(run.titleFrames, expected + (c.partsFit ? 1 : 2));
        if (reference.empty()) {
            reference = run.afterTitle;
            continue;
        }
        if (c.partsFit) {
            EXPECT_EQ(run.afterTitle, reference);
        } else {
            EXPECT_GT(run.afterTitle.size(), reference.size() + 100);
            EXPECT_EQ(WithoutRepeats(run.afterTitle), WithoutRepeats(reference));
        }
    }
}

}  // namespace
