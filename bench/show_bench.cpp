// The show headless: the whole program from banner to end screen on the
// virtual PC, and the Julia set alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "assets/embedded.h"
#include "demo/demo.h"
#include "gfx/julia.h"
#include "machine/machine.h"
#include "platform/pc.h"

namespace {

struct Silent : platform::Terminal {
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

struct FrameCount : machine::FrameListener {
    std::uint64_t frames = 0;
    void onFrame(const machine::Vga&, std::uint64_t) override { ++frames; }
};

platform::PcConfig ShowConfig() {
    platform::PcConfig config;
    config.dos.directory = std::filesystem::path(ZINDELOR_ASSETS_DIR).string();
    config.dos.fixedTime = 4711;
    config.font8x8 = assets::Embedded(assets::kFont8x8File);
    return config;
}

// Frames the monitor was sent per second of CPU time.
void BM_FullShowHeadless(benchmark::State& state) {
    Silent terminal;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        platform::Pc pc(terminal, ShowConfig());
        FrameCount count;
        pc.machine.vga.setFrameListener(&count);
        demo::Demo show(pc);
        if (show.Run() != 0) {
            state.SkipWithError("the show did not run to its end (is zorpa.dat in assets/?)");
            break;
        }
        pc.machine.vga.setFrameListener(nullptr);
        frames += count.frames;
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FullShowHeadless)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ComputeJulia(benchmark::State& state) {
    Silent terminal;
    platform::Pc pc(terminal, ShowConfig());
    gfx::Segment buffer = 0;
    for (auto _ : state) {
        gfx::ComputeJulia(pc, buffer);
        benchmark::DoNotOptimize(gfx::BlockBytes(pc, buffer)[32160]);
    }
}
BENCHMARK(BM_ComputeJulia)->Unit(benchmark::kMillisecond);

// The same picture in plain 64-bit arithmetic, the yardstick for the cost of
// the 48-bit rounding.
void BM_JuliaDoubles(benchmark::State& state) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (int i = 0; i < 200; ++i) {
            for (int j = 0; j < 320; ++j) {
                sum += gfx::JuliaColourDouble(i, j);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_JuliaDoubles)->Unit(benchmark::kMillisecond);

// Waiting for 100 retraces through the status port, as the show's frames do,
// with the idle reads skipped (1) or made one by one (0).
void BM_RetraceWait(benchmark::State& state) {
    machine::Machine m;
    m.bus.setPollSkipping(state.range(0) != 0);
    for (auto _ : state) {
        for (int frame = 0; frame < 100; ++frame) {
            m.bus.pollUntil(0x3DA, 0x08, 0x00);
            m.bus.pollUntil(0x3DA, 0x08, 0x08);
        }
    }
}
BENCHMARK(BM_RetraceWait)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
