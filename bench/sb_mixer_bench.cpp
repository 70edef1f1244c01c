// The software mixer: one block of 1024 samples at 22222 Hz with 4, 8 and
// 32 voices sounding, each on a looped sample of its own in expanded memory
// at its own pitch, page mapping included. "realtime" is how many times
// faster than the block plays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "assets/embedded.h"
#include "platform/pc.h"
#include "player/player.h"
#include "sb/mixer.h"

namespace {

struct Quiet final : platform::Terminal {
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

constexpr std::uint32_t kSampleBytes = 12000;  // a page each, with room for the loop copy
constexpr std::uint16_t kRate = 22222;

struct Bench {
    explicit Bench(int voices) {
        platform::PcConfig config;
        config.font8x8 = assets::Embedded("font8x8.bin");
        pc = std::make_unique<platform::Pc>(terminal, std::move(config));
        p = std::make_unique<player::Player>(*pc);
        p->config.deviceKind = 2;
        p->config.outputMode = 11;
        p->config.mixRate = kRate;
        sb::SetUpMixer(*p);
        storage::EmsState& ems = p->ems;
        storage::EmsReallocate(ems, ems.emsHandle, static_cast<std::uint16_t>(voices));
        std::uint8_t* frame = pc->machine.memory.at(machine::Linear(ems.emsFrameSegment, 0));
        std::uint32_t seed = 2024;
        for (int v = 0; v < voices; ++v) {
            storage::EmsMapPage(ems, ems.emsHandle, static_cast<std::uint16_t>(v), 0);
            for (std::uint32_t i = 0; i < kSampleBytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                frame[i] = static_cast<std::uint8_t>(seed >> 24);
            }
            const std::uint32_t loopStart = 1000 + static_cast<std::uint32_t>(v) * 50;
            std::memcpy(frame + kSampleBytes, frame + loopStart, 128);
            player::SampleInfo& s = p->song.samples[static_cast<std::size_t>(v + 1)];
            s.used = true;
            s.length = kSampleBytes;
            s.looped = true;
            s.loopStart = loopStart;
            s.loopEnd = kSampleBytes;
            s.emsFirstPage = v;
            replay::VoiceState& vs = p->play.voices[static_cast<std::size_t>(v)];
            vs.sample = static_cast<std::uint8_t>(v + 1);
            vs.volume = static_cast<std::uint16_t>(20 + v);
            vs.period = static_cast<std::uint32_t>(400 + 53 * v);
            vs.flags = replay::VoiceFlagStart;
        }
        p->play.song.lastVoice = static_cast<std::int16_t>(voices - 1);
    }
    ~Bench() { sb::ReleaseMixer(*p); }

    Quiet terminal;
    std::unique_ptr<platform::Pc> pc;
    std::unique_ptr<player::Player> p;
};

void BM_MixBlock(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        b.p->sb.halfOffset = b.p->sb.halfOffset == 0 ? sb::kBlockLength : 0;
        sb::MixBlock(*b.p);
        benchmark::DoNotOptimize(b.pc->machine.memory.at(b.p->sb.dmaBuffer));
    }
    state.SetItemsProcessed(state.iterations() * sb::kBlockLength);
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * sb::kBlockLength / kRate,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixBlock)->Arg(4)->Arg(8)->Arg(32);

}  // namespace
