// Feeds any bytes to the module loader as a module file, under each sample
// placement and pattern store, and reads back everything it stored. The
// sanitizers catch a read or write outside a buffer; the checks below catch
// a load that claims success with records the replayer cannot trust.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "player/control.h"
#include "player/loader.h"
#include "player/session.h"
#include "player_state/player.h"
#include "storage/xms_store.h"

namespace {

struct NullTerminal : platform::Terminal {
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

// UltraSound memory of 1 MB; the card ignores address bits above it.
struct CardMemory {
    static constexpr std::uint32_t kBytes = 1u << 20;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBytes, 0);
    static std::uint8_t Peek(void* self, std::uint32_t a) {
        return static_cast<CardMemory*>(self)->bytes[a & (kBytes - 1)];
    }
    static void Poke(void* self, std::uint32_t a, std::uint8_t v) {
        static_cast<CardMemory*>(self)->bytes[a & (kBytes - 1)] = v;
    }
    static void Upload(void* self, const std::uint8_t* from, std::uint32_t a, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            Poke(self, a + i, from[i]);
        }
    }
};

enum class Placement { None, UltraSound, ExpandedMemory };

// The folder the module file is written into, removed at exit.
struct ScratchDirectory {
    std::filesystem::path path;
    ScratchDirectory() {
        char name[] = "/tmp/zindelor-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::abort();
        }
        path = name;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& Directory() {
    static const ScratchDirectory dir;
    return dir.path;
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Everything a successful load promises the replayer and the mixer.
void CheckLoaded(player::Player& p, Placement placement) {
    const player::SongHeader& h = p.song.header;
    Check(h.channelCount >= 1 && h.channelCount <= player::kMaxChannels);
    Check(h.playChannelCount == h.channelCount);
    Check(p.song.patternCount >= 1 && p.song.patternCount <= 128);
    storage::PatternStore& t = p.patternStore;
    for (std::uint16_t n = 0; n < p.song.patternCount; ++n) {
        t.AcquirePattern(t.self, n);
        const std::uint8_t* cells = t.GetPattern(t.self, n);
        Check(cells != nullptr);
        for (unsigned i = 0; i < 64u * static_cast<unsigned>(h.channelCount); ++i) {
            const player::PatternCell c = player::CellAt(cells, i);
            Check(c.note == player::kNoNote || (c.note >= 0x20 && c.note <= 0x6B && (c.note & 0x0F) < 12));
            // The sample number has eight bits in the file; the replayer
            // plays only 1..31 and ignores the rest.
            Check(c.volume == 0xFF && (c.effect <= 15 || c.effect == player::kNoEffect));
        }
        t.ReleasePattern(t.self, n);
    }
    for (int i = 0; i < 32; ++i) {
        const player::SampleInfo& s = p.song.samples[static_cast<std::size_t>(i)];
        Check(s.fineTune < 16);
        Check(s.loopEnd <= s.length && (!s.looped || s.loopStart < s.loopEnd));
        if (placement == Placement::ExpandedMemory && s.used) {
            Check(s.emsPageCount >= 1 && s.emsPageCount <= 4);
            Check(s.length + 128 <= static_cast<std::uint32_t>(s.emsPageCount) * 16384);
        }
    }
}

void LoadUnder(const std::filesystem::path& dir, Placement placement, bool extendedMemory) {
    NullTerminal terminal;
    platform::PcConfig config;
    config.dos.directory = dir.string();
    config.ems.kilobytes = 1024;
    config.xms.present = extendedMemory;
    platform::Pc pc(terminal, config);
    player::Session session(pc);
    player::Player& p = session.player();
    CardMemory card;
    platform::RunProgram(pc, [&] {
        session.initPlayer();
        session.installXmsStore();
        if (placement == Placement::UltraSound) {
            p.config.outputMode = 1;
            p.gusMemory = player::GusMemory{&card, CardMemory::Peek, CardMemory::Poke, CardMemory::Upload};
        } else if (placement == Placement::ExpandedMemory) {
            p.config.outputMode = 11;
            p.ems.emsFrameSegment = storage::EmsPageFrame(p.ems);
            p.ems.emsHandle = storage::EmsAllocate(p.ems, 1);
        }
        const bool loaded = session.load("fuzz.mod");
        Check(loaded == (p.config.loadError == 0));
        if (loaded) {
            CheckLoaded(p, placement);
        }
        session.end();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = Directory();
    {
        std::FILE* f = std::fopen((dir / "fuzz.mod").c_str(), "wb");
        if (f == nullptr) {
            std::abort();
        }
        if (size > 0 && std::fwrite(data, 1, size, f) != size) {
            std::abort();
        }
        std::fclose(f);
    }
    LoadUnder(dir, Placement::ExpandedMemory, true);
    LoadUnder(dir, Placement::UltraSound, false);
    return 0;
}
