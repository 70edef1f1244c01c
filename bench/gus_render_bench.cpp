// The whole UltraSound path of the player: a module loaded into card
// memory and played by the timing interrupt, the card rendering stereo, in
// virtual seconds per second of CPU time ("realtime"). The 8-channel case is
// the shipped module, the 32-channel one a busy module built here, and a
// 4-channel module without notes shows the fixed cost of the interrupts and
// ticks; each runs on the card's timer (IRQ 11) and on the sped-up system
// timer (IRQ 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "platform/pc.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/music.h"
#include "player/selection.h"
#include "replay/sequencer.h"

namespace {

// Keeps the frame count and the loudest sample, so a silent run shows.
struct Discard : machine::SoundOutput {
    std::uint64_t frames = 0;
    int peak = 0;
    void play(const std::int16_t* s, std::size_t n, int channels, std::uint32_t) override {
        frames += n;
        for (std::size_t i = 0; i < n * static_cast<std::size_t>(channels); ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        }
    }
};

struct Quiet : platform::Terminal {
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

void Put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v >> 8);
    out[at + 1] = static_cast<char>(v);
}

// The song length, the byte after it and the order list of `patterns`
// patterns played in turn.
std::string SongAndOrders(int patterns) {
    std::string out;
    out += static_cast<char>(patterns);
    out += '\x7F';
    std::string order(128, '\0');
    for (int i = 0; i < patterns; ++i) {
        order[static_cast<std::size_t>(i)] = static_cast<char>(i);
    }
    return out + order;
}

// `channels` channels (16 or 32) kept busy: eight looped noise samples, a
// note on every channel every four rows, at pitches spread over three octaves.
// Each channel plays as it would among any number of others, so that the
// card mixes as many voice-frames a second at 16 channels as at 32 (it runs
// at half the rate with twice the voices).
std::string BusyModule(int channels) {
    const int kChannels = channels;
    constexpr int kPatterns = 4;
    constexpr int kSamples = 8;
    constexpr std::uint16_t kSampleWords = 2048;
    std::string out(20, '\0');
    for (int n = 0; n < 31; ++n) {
        std::string h(30, '\0');
        if (n < kSamples) {
            Put16(h, 22, kSampleWords);
            h[25] = 12;
            Put16(h, 26, 256);
            Put16(h, 28, kSampleWords - 256);
        }
        out += h;
    }
    out += SongAndOrders(kPatterns);
    out += std::to_string(channels) + "CH";
    constexpr std::uint16_t kPeriods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226};
    for (int p = 0; p < kPatterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < kChannels; ++ch) {
                char cell[4] = {0, 0, 0, 0};
                if ((row + ch) % 4 == 0) {
                    const int sample = 1 + (ch + p) % kSamples;
                    const std::uint16_t period = kPeriods[(row / 4 + ch + p) % 14];
                    cell[0] = static_cast<char>((sample & 0xF0) | (period >> 8));
                    cell[1] = static_cast<char>(period & 0xFF);
                    cell[2] = static_cast<char>((sample & 0x0F) << 4);
                }
                out.append(cell, 4);
            }
        }
    }
    std::uint32_t seed = 12345;
    for (int s = 0; s < kSamples; ++s) {
        for (int i = 0; i < kSampleWords * 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += static_cast<char>(seed >> 24);
        }
    }
    return out;
}

// Four channels and no notes: what the timing interrupt and the replayer's
// ticks cost on their own, with every voice silent.
std::string SilentModule4() {
    constexpr int kPatterns = 4;
    std::string out(20, '\0');
    out += std::string(31 * 30, '\0');
    out += SongAndOrders(kPatterns);
    out += "M.K.";
    out += std::string(kPatterns * 64 * 4 * 4, '\0');
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One player run: the module in its own directory, the card in the PC.
struct Run {
    Run(const std::string& module, std::uint8_t irq) {
        dir = std::filesystem::temp_directory_path() /
              ("zindelor-gus-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "song.mod", std::ios::binary) << module;
        platform::PcConfig config;
        config.dos.directory = dir.string();
        config.dos.environment = {"ULTRASND=240,1,1," + std::to_string(irq) + ",5"};
        config.font8x8 = assets::Embedded("font8x8.bin");
        pc = std::make_unique<platform::Pc>(terminal, std::move(config));
        pc->machine.soundOutput = &out;
        pc->machine.installUltraSound({0x240, irq});
        player = std::make_unique<player::Player>(*pc);
        player::InitDevice(*player, player::SelectDevice(*player, 0));
        player::InitPlayer(*player);
        player::LoadModule(*player, "song.mod");
        player::StartMusic(*player);
    }
    ~Run() {
        player::ShutdownPlayer(*player);
        player.reset();
        pc.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Quiet terminal;
    Discard out;
    std::filesystem::path dir;
    std::unique_ptr<platform::Pc> pc;
    std::unique_ptr<player::Player> player;
};

void Render(benchmark::State& state, const std::string& module) {
    const auto irq = static_cast<std::uint8_t>(state.range(0));
    if (module.empty()) {
        state.SkipWithError("module not found");
        return;
    }
    Run run(module, irq);
    if (run.player->config.loadError != 0 || run.player->play.song.playing == 0) {
        state.SkipWithError("module did not load");
        return;
    }
    for (auto _ : state) {
        run.pc->machine.wait(1'000'000'000);
        run.pc->machine.gus->flush();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(run.out.frames));
    state.counters["peak"] = run.out.peak;
    state.counters["channels"] = run.player->song.header.playChannelCount;
    state.counters["voice-frames"] = benchmark::Counter(
        static_cast<double>(run.out.frames) * run.player->song.header.playChannelCount, benchmark::Counter::kIsRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GusRenderShippedModule(benchmark::State& state) {
    static const std::string module = ReadFile(std::filesystem::path(ZINDELOR_ASSETS_DIR) / "zorpa.dat");
    Render(state, module);
}
BENCHMARK(BM_GusRenderShippedModule)->Arg(11)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GusRenderBusy32(benchmark::State& state) {
    static const std::string module = BusyModule(32);
    Render(state, module);
}
BENCHMARK(BM_GusRenderBusy32)->Arg(11)->Arg(0)->Unit(benchmark::kMillisecond);

// The cost of a voice-frame at 16 and at 32 busy channels on the card's
// timer: "voice-frames" is their rate per CPU second, the same at both
// counts when the cost grows only with the work.
void BM_GusRenderBusyPerVoiceFrame(benchmark::State& state) {
    static const std::string sixteen = BusyModule(16);
    static const std::string thirtyTwo = BusyModule(32);
    Render(state, state.range(1) == 16 ? sixteen : thirtyTwo);
}
BENCHMARK(BM_GusRenderBusyPerVoiceFrame)
    ->ArgNames({"irq", "channels"})
    ->Args({11, 16})
    ->Args({11, 32})
    ->Unit(benchmark::kMillisecond);

void BM_GusRenderSilent4(benchmark::State& state) {
    static const std::string module = SilentModule4();
    Render(state, module);
}
BENCHMARK(BM_GusRenderSilent4)->Arg(11)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
