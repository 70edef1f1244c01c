// The hash --frame-hashes writes for every frame: one graphics screen and one
// text screen, as a frame costs it in the headless show.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/screen/frame.h"
#include "machine/vga.h"

namespace {

void BM_FrameHash(benchmark::State& state) {
    using machine::Vga;
    std::vector<std::uint8_t> memory(Vga::kWidth * Vga::kHeight);
    std::vector<std::uint8_t> dac(768);
    std::uint32_t seed = 1996;
    for (std::uint8_t& byte : memory) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    host::Screen screen;
    screen.mode = static_cast<std::uint8_t>(state.range(0));
    screen.graphics = memory;
    screen.text = memory;
    screen.dac = dac;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::FrameHash(screen));
        benchmark::ClobberMemory();
    }
    const std::size_t bytes = (screen.graphicsMode() ? memory.size() : Vga::kTextColumns * Vga::kTextRows * 2) + 768;
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * bytes));
}
BENCHMARK(BM_FrameHash)->Arg(machine::Vga::kGraphicsMode)->Arg(machine::Vga::kTextMode);

}  // namespace
