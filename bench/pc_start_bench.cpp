// Building a virtual PC the way a headless render does: the machine with
// its memory and port table, an UltraSound with its memory, and an
// extended-memory block the size of a song's pattern store. None of the
// large stores is written here, so this is what start-up costs on its own.
#include <benchmark/benchmark.h>

#include <memory>

#include "machine/machine.h"
#include "machine/xms.h"

namespace {

void BM_PcStart(benchmark::State& state) {
    for (auto _ : state) {
        auto m = std::make_unique<machine::Machine>();
        m->installUltraSound({0x240, 11});
        machine::Xms xms(m->memory, machine::XmsConfig{});
        benchmark::DoNotOptimize(xms.allocate(1024));
        benchmark::DoNotOptimize(m->memory.at(0));
    }
}
BENCHMARK(BM_PcStart);

}  // namespace
