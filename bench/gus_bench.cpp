// The UltraSound's mixer: a virtual second of output with some voices
// looping and the rest stopped, in frames per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "machine/machine.h"

namespace {

constexpr std::uint16_t kBase = 0x220;

struct Discard : machine::SoundOutput {
    std::uint64_t frames = 0;
    void play(const std::int16_t*, std::size_t n, int, std::uint32_t) override { frames += n; }
};

struct Ports {
    machine::Machine& m;
    void write8(std::uint8_t reg, std::uint8_t value) {
        m.bus.write8(kBase + 0x103, reg);
        m.bus.write8(kBase + 0x105, value);
    }
    void write16(std::uint8_t reg, std::uint16_t value) {
        m.bus.write8(kBase + 0x103, reg);
        m.bus.write16(kBase + 0x104, value);
    }
    void address(std::uint8_t highReg, std::uint32_t a) {
        write16(highReg, static_cast<std::uint16_t>((a >> 7) & 0x1FFF));
        write16(static_cast<std::uint8_t>(highReg + 1), static_cast<std::uint16_t>((a & 0x7F) << 9));
    }
};

// `playing` voices loop over their own stretch of noise at different pitches;
// the card runs `active` voices.
void SetUp(machine::Machine& m, int active, int playing) {
    machine::Gus& gus = *m.gus;
    std::uint32_t seed = 12345;
    for (std::uint32_t a = 0; a < 0x40000; ++a) {
        seed = seed * 1103515245u + 12345u;
        gus.poke(a, static_cast<std::uint8_t>(seed >> 24));
    }
    Ports p{m};
    p.write8(0x4C, 7);
    m.bus.write8(kBase, 9);
    p.write8(0x0E, static_cast<std::uint8_t>(0xC0 | (active - 1)));
    for (int v = 0; v < playing; ++v) {
        m.bus.write8(kBase + 0x102, static_cast<std::uint8_t>(v));
        const std::uint32_t start = static_cast<std::uint32_t>(v) * 0x2000;
        p.address(0x0A, start);
        p.address(0x02, start + 0x100);
        p.address(0x04, start + 0x1F00);
        p.write16(0x01, static_cast<std::uint16_t>(300 + v * 97));
        p.write16(0x09, 0xE000);
        p.write8(0x0C, static_cast<std::uint8_t>(v & 15));
        p.write8(0x0D, 3);
        p.write8(0x00, 8);
    }
}

void BM_GusRender(benchmark::State& state) {
    const int active = static_cast<int>(state.range(0));
    const int playing = static_cast<int>(state.range(1));
    machine::Machine m;
    Discard out;
    m.soundOutput = &out;
    m.installUltraSound({kBase, 0});
    SetUp(m, active, playing);
    for (auto _ : state) {
        m.wait(1000000000);
        m.gus->flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(out.frames));
    state.counters["rate"] = m.gus->outputRate();
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GusRender)->Args({14, 0})->Args({14, 4})->Args({32, 4})->Args({32, 32})->Unit(benchmark::kMillisecond);

}  // namespace
