// Replayer ticks per second on modules built in code, busy on every
// channel with effects; and a check that ticking never allocates.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "player_state/song.h"
#include "replay/context.h"
#include "replay/sequencer.h"

namespace {

// Counts every allocation of the process, so a run of ticks can show none.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

// The replacements pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct BenchStore {
    std::vector<std::vector<std::uint8_t>> patterns;
};

struct BusyModule {
    player::Song song;
    BenchStore cells;
    storage::PatternStore store;
};

struct Effect {
    std::uint8_t effect;
    std::uint8_t parameter;
};

// One effect per row and channel, cycling so every channel runs a mix of
// per-tick effects; a note every other row.
constexpr std::array<Effect, 16> kEffects = {{{0x0, 0x37},
                                              {0x1, 0x02},
                                              {0x2, 0x02},
                                              {0x3, 0x08},
                                              {0x4, 0x4A},
                                              {0x5, 0x02},
                                              {0x6, 0x20},
                                              {0xA, 0x03},
                                              {0x0, 0x47},
                                              {0xE, 0x93},
                                              {0xE, 0xC4},
                                              {0xE, 0xD2},
                                              {0x4, 0x00},
                                              {0xA, 0x30},
                                              {0xC, 0x30},
                                              {0xE, 0x11}}};

void BuildBusyModule(BusyModule& module, int channels) {
    constexpr int kPatterns = 4;
    auto& header = module.song.header;
    header.channelCount = static_cast<std::int16_t>(channels);
    header.playChannelCount = static_cast<std::int16_t>(channels);
    header.sampleCount = 31;
    header.channelPan = player::kDefaultPanTable;
    header.initialSpeed = 6;
    header.initialTempo = 125;
    header.formatKind = 1;
    header.songLength = kPatterns;
    for (int p = 0; p < kPatterns; ++p) {
        module.song.orderList[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(p);
    }
    module.song.patternCount = kPatterns;
    for (int s = 1; s <= 8; ++s) {
        player::SampleInfo& info = module.song.samples[static_cast<std::size_t>(s)];
        info.used = true;
        info.length = 4000;
        info.volume = 48;
        info.fineTune = static_cast<std::uint8_t>(s % 16);
        info.c2Rate = player::kFineTuneRate[info.fineTune];
    }
    for (int p = 0; p < kPatterns; ++p) {
        std::vector<std::uint8_t> pattern;
        for (int row = 0; row < player::kRowsPerPattern; ++row) {
            for (int c = 0; c < channels; ++c) {
                const Effect& e = kEffects[static_cast<std::size_t>(row + c + p) % kEffects.size()];
                const bool note = (row + c) % 2 == 0;
                pattern.push_back(note ? static_cast<std::uint8_t>(0x30 + 16 * ((row + c) % 3) + (row * 5 + c) % 12)
                                       : player::kNoNote);
                pattern.push_back(note ? static_cast<std::uint8_t>(1 + (row + c) % 8) : 0);
                pattern.push_back(0xFF);
                pattern.push_back(e.effect);
                pattern.push_back(e.parameter);
            }
        }
        module.cells.patterns.push_back(std::move(pattern));
    }
    module.store.self = &module.cells;
    module.store.GetPattern = [](void* self, std::uint16_t p) -> const std::uint8_t* {
        auto& cells = *static_cast<BenchStore*>(self);
        return p < cells.patterns.size() ? cells.patterns[p].data() : nullptr;
    };
}

void BM_SequencerTick(benchmark::State& state) {
    BusyModule module;
    BuildBusyModule(module, static_cast<int>(state.range(0)));
    replay::PlayState play;
    replay::ReplayContext context{module.song, module.store, play};
    context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
    replay::StartMusic(context, true);

    const std::uint64_t allocationsBefore = allocations.load();
    for (auto _ : state) {
        replay::SequencerTick(context);
        // What a back end does once it has applied the voices.
        for (replay::VoiceState& voice : play.voices) {
            voice.flags = 0;
        }
        benchmark::DoNotOptimize(play.voices.data());
    }
    const std::uint64_t made = allocations.load() - allocationsBefore;
    if (made != 0) {
        state.SkipWithError("a tick allocated memory");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocations"] = static_cast<double>(made);
}
BENCHMARK(BM_SequencerTick)->Arg(4)->Arg(32);

}  // namespace
