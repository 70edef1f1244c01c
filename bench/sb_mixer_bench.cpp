// The software mixer: one block of 1024 samples at 22222 Hz with 4, 8 and
// 32 voices sounding, each on a looped sample of its own in expanded memory
// at its own pitch, page mapping included. "realtime" is how many times
// faster than the block plays.
//
// Then whole processes side by side: the module player tool rendering the
// shipped 4-channel module and the composer's 32-channel module to WAV
// through each Sound Blaster kind, and two other module players from the
// system's packages rendering the same files mono at 22050 Hz without
// interpolation. "realtime" is seconds of song per second of wall time.
// And the start-up of such a process, with one second of song.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded.h"
#include "platform/pc.h"
#include "player_state/player.h"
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

// ---- whole-process renders ----

extern "C" char** environ;

namespace fs = std::filesystem;

fs::path ScratchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zindelor-render-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Runs argv[0] (looked up on PATH) with its output thrown away; true when it exits with 0.
bool Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool OnPath(const std::string& program) { return Run({"sh", "-c", "command -v " + program}); }

// Seconds of sound in a canonical 44-byte-header PCM WAV file.
double WavSeconds(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> h(44);
    if (!in.read(reinterpret_cast<char*>(h.data()), 44)) {
        return 0;
    }
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16) |
               static_cast<std::uint32_t>(h[at + 3]) << 24;
    };
    const std::uint32_t byteRate = u32(28);
    return byteRate == 0 ? 0.0 : static_cast<double>(fs::file_size(path) - 44) / byteRate;
}

// The module files: the shipped one, and the composer's 32-channel one when
// the composer is built.
fs::path ModuleFile(int which) {
    if (which == 4) {
        return fs::path(ZINDELOR_ASSETS_DIR) / "zorpa.dat";
    }
    static const fs::path made = [] {
        const fs::path out = ScratchDir() / "bench32.mod";
        const fs::path composer = BuildDir() / "tools" / "composer" / "zindelor-compose";
        return fs::exists(composer) && Run({composer.string(), "--bench32", out.string()}) ? out : fs::path();
    }();
    return made;
}

enum Renderer : int { ToolSb, ToolSbPro, ToolSb16, Openmpt, Xmp };

std::vector<std::string> CommandFor(int renderer, const fs::path& module, const fs::path& out) {
    static const char* const kCards[] = {"sb", "sbpro", "sb16"};
    switch (renderer) {
        case Openmpt:
            return {"openmpt123", "-q",         "--batch", "--subsong", "0",          "--samplerate",
                    "22050",      "--channels", "1",       "--filter",  "1",          "--ramping",
                    "0",          "--no-float", "--force", "-o",        out.string(), module.string()};
        case Xmp:
            return {"xmp", "-q", "--nocmd", "-i", "nearest", "-f", "22050", "-m", "-o", out.string(), module.string()};
        default:
            return {(BuildDir() / "tools" / "play" / "zindelor-play").string(),
                    module.string(),
                    "--card",
                    kCards[renderer],
                    "--wav",
                    out.string()};
    }
}

void BM_Render(benchmark::State& state) {
    const int renderer = static_cast<int>(state.range(0));
    const fs::path module = ModuleFile(static_cast<int>(state.range(1)));
    const std::vector<std::string> command = CommandFor(renderer, module, ScratchDir() / "out.wav");
    if (module.empty()) {
        state.SkipWithError("no 32-channel module: build with ZINDELOR_GENERATORS=ON for the composer");
        return;
    }
    if (!OnPath(command.front())) {
        state.SkipWithError((command.front() + " is not installed").c_str());
        return;
    }
    bool ok = true;
    for (auto _ : state) {
        ok = Run(command) && ok;
    }
    if (!ok) {
        state.SkipWithError("the render failed");
        return;
    }
    const double seconds = WavSeconds(ScratchDir() / "out.wav");
    state.counters["song_s"] = seconds;
    state.counters["realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RenderArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"renderer", "channels"});
    for (const int channels : {4, 32}) {
        for (const int renderer : {ToolSb, ToolSbPro, ToolSb16, Openmpt, Xmp}) {
            b->Args({renderer, channels});
        }
    }
}
BENCHMARK(BM_Render)->Apply(RenderArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a whole process costs before its song: the tool rendering one second
// of the shipped module, through a Sound Blaster (the samples into expanded
// memory) and through the UltraSound (into card memory).
void BM_StartUp(benchmark::State& state) {
    const char* card = state.range(0) == 0 ? "sb" : "gus";
    const std::vector<std::string> command = {(BuildDir() / "tools" / "play" / "zindelor-play").string(),
                                              ModuleFile(4).string(),
                                              "--card",
                                              card,
                                              "--seconds",
                                              "1",
                                              "--wav",
                                              (ScratchDir() / "start.wav").string()};
    bool ok = true;
    for (auto _ : state) {
        ok = Run(command) && ok;
    }
    if (!ok) {
        state.SkipWithError("the render failed");
    }
}
BENCHMARK(BM_StartUp)->ArgName("gus")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
