#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "player/control.h"
#include "player/loader.h"
#include "player_state/player.h"
#include "storage/conventional_store.h"
#include "storage/xms_store.h"
#include "tests/player_fixture.h"

namespace {

using player_fixture::FixtureModule;
using player_fixture::FixturePc;
using player_fixture::PcSetup;

constexpr std::uint16_t kSize = 1280;  // four channels

std::vector<std::uint8_t> PatternBytes(std::uint8_t fill) { return std::vector<std::uint8_t>(kSize, fill); }

// Stores patterns 0..count-1, pattern p filled with p + 1.
void StoreAll(storage::PatternStore& t, std::uint16_t count) {
    t.InitStore(t.self, count, kSize);
    for (std::uint16_t p = 0; p < count; ++p) {
        t.AllocatePattern(t.self, p);
        const std::vector<std::uint8_t> bytes = PatternBytes(static_cast<std::uint8_t>(p + 1));
        t.StorePattern(t.self, p, bytes.data());
    }
}

TEST(StorageConventional, PatternsLiveInHeapBlocks) {
    FixturePc pc;
    player::Player p(*pc.pc);
    storage::PatternStore& t = p.patternStore;
    ASSERT_EQ(t.self, &p.conventionalStore);
    platform::Dos& dos = pc.pc->dos;
    const std::uint32_t freeAtStart = dos.heapLargestFree();

    StoreAll(t, 3);
    EXPECT_EQ(dos.heapLargestFree(), freeAtStart - 3 * kSize);
    EXPECT_EQ(t.GetPattern(t.self, 5), nullptr);    // never allocated
    EXPECT_EQ(t.GetPattern(t.self, 300), nullptr);  // beyond the table
    t.AllocatePattern(t.self, 300);
    EXPECT_EQ(dos.heapLargestFree(), freeAtStart - 3 * kSize);
    // Prefetch, acquire and release change nothing; every pattern stays readable.
    t.PrefetchPattern(t.self, 2);
    t.AcquirePattern(t.self, 2);
    t.ReleasePattern(t.self, 2);
    for (std::uint16_t n = 0; n < 3; ++n) {
        ASSERT_NE(t.GetPattern(t.self, n), nullptr);
        EXPECT_EQ(t.GetPattern(t.self, n)[kSize - 1], n + 1);
    }
    t.FreePattern(t.self, 1);
    EXPECT_EQ(t.GetPattern(t.self, 1), nullptr);
    t.FreeAllPatterns(t.self);
    EXPECT_EQ(dos.heapLargestFree(), freeAtStart);
    t.FreeAllPatterns(t.self);
    EXPECT_EQ(dos.heapLargestFree(), freeAtStart);

    // InitStore forgets what is held without giving it back.
    StoreAll(t, 2);
    t.InitStore(t.self, 2, kSize);
    EXPECT_EQ(t.GetPattern(t.self, 0), nullptr);
    t.FreeAllPatterns(t.self);
    EXPECT_EQ(dos.heapLargestFree(), freeAtStart - 2 * kSize);
}

TEST(StorageXms, InstallResults) {
    struct Case {
        const char* what;
        machine::XmsConfig xms;
        int handlesTaken;
        std::uint16_t result;
    };
    const Case cases[] = {
        {"no driver", {false, 4096}, 0, storage::kXmsNoDriver},
        {"700 KB free", {true, 700}, 0, storage::kXmsTooLittleFree},
        {"749 KB free", {true, 749}, 0, storage::kXmsTooLittleFree},
        {"no handle left", {true, 4096}, machine::Xms::kMaxHandles, storage::kXmsAllocateFailed},
        {"750 KB free", {true, 750}, 0, storage::kXmsInstalled},
    };
    for (const Case& c : cases) {
        PcSetup setup;
        setup.xms = c.xms;
        FixturePc pc(setup);
        for (int i = 0; i < c.handlesTaken; ++i) {
            pc.pc->xms.allocate(0);
        }
        player::Player p(*pc.pc);
        const std::uint32_t heap = pc.pc->dos.heapLargestFree();
        EXPECT_EQ(storage::InstallXmsStore(p.xmsStore, p.patternStore), c.result) << c.what;
        const bool installed = c.result == storage::kXmsInstalled;
        EXPECT_EQ(p.patternStore.self, installed ? static_cast<void*>(&p.xmsStore) : &p.conventionalStore) << c.what;
        EXPECT_EQ(p.xmsStore.xmsInUse, installed) << c.what;
        storage::ReleaseXmsStore(p.xmsStore);
        EXPECT_EQ(pc.pc->dos.heapLargestFree(), heap) << c.what;
        EXPECT_EQ(pc.pc->xms.queryFree().dx, c.xms.present ? c.xms.kilobytes : 0) << c.what;
    }
}

struct XmsRig {
    XmsRig() : p(*pc.pc) { EXPECT_EQ(storage::InstallXmsStore(p.xmsStore, p.patternStore), 0); }
    FixturePc pc;
    player::Player p;
    storage::PatternStore& t = p.patternStore;
    std::uint32_t moves() const { return p.xmsStore.moves; }
};

TEST(StorageXms, OneCopyPerPatternChange) {
    XmsRig r;
    storage::PatternStore& t = r.t;
    StoreAll(t, 10);
    EXPECT_EQ(r.p.xmsStore.xmsStatus, 1);
    const std::uint32_t afterStores = r.moves();
    t.PrefetchPattern(t.self, 5);
    t.PrefetchPattern(t.self, 5);
    EXPECT_EQ(r.moves(), afterStores + 1);
    t.AcquirePattern(t.self, 5);
    EXPECT_EQ(r.moves(), afterStores + 1);
    // The buffer holds the pattern last brought in, whatever number is asked for.
    EXPECT_EQ(t.GetPattern(t.self, 7)[0], 6);
    EXPECT_EQ(t.GetPattern(t.self, 7)[kSize - 1], 6);
    t.ReleasePattern(t.self, 5);
    t.AcquirePattern(t.self, 9);
    EXPECT_EQ(r.moves(), afterStores + 2);
    EXPECT_EQ(t.GetPattern(t.self, 9)[100], 10);

    // A new load brings the pattern in again even under the cached number.
    t.InitStore(t.self, 10, kSize);
    t.AllocatePattern(t.self, 9);
    const std::uint32_t source = r.pc.pc->dos.heapAllocate(kSize);
    std::memset(r.pc.pc->machine.memory.at(source), 0x5A, kSize);
    t.StorePattern(t.self, 9, r.pc.pc->machine.memory.at(source));
    const std::uint32_t afterNewStore = r.moves();
    t.AcquirePattern(t.self, 9);
    EXPECT_EQ(r.moves(), afterNewStore + 1);
    EXPECT_EQ(t.GetPattern(t.self, 9)[0], 0x5A);
}

TEST(StorageXms, PatternsBeyondTheBlockAreALoadError) {
    struct Case {
        int highestPattern;
        std::uint16_t loadError;
    };
    // 32 channels: 10,240 bytes a pattern, 75 of them in 750 KB.
    const Case cases[] = {{74, player::kLoadOk}, {75, storage::kXmsPatternBeyondBlock}};
    for (const Case& c : cases) {
        FixtureModule m;
        m.channels = 32;
        m.signature = "32CH";
        m.order[0] = static_cast<std::uint8_t>(c.highestPattern);
        m.cell(c.highestPattern, 63, 31, 428, 3, 0xF, 5);
        testing_pc::TempDir dir;
        dir.write("big.mod", m.bytes());
        PcSetup setup;
        setup.directory = dir.path().string();
        FixturePc pc(setup);
        player::Player p(*pc.pc);
        player::InitPlayer(p);
        ASSERT_EQ(storage::InstallXmsStore(p.xmsStore, p.patternStore), 0);
        player::LoadModule(p, "big.mod");
        EXPECT_EQ(p.config.loadError, c.loadError) << c.highestPattern;
        EXPECT_EQ(p.moduleLoaded, c.loadError == 0) << c.highestPattern;
        if (c.loadError == 0) {
            p.patternStore.AcquirePattern(p.patternStore.self, static_cast<std::uint16_t>(c.highestPattern));
            const player::PatternCell cell =
                player::CellAt(p.patternStore.GetPattern(p.patternStore.self, 0), 63 * 32 + 31);
            EXPECT_EQ(cell.note, 0x40);
            EXPECT_EQ(cell.sample, 3);
            EXPECT_EQ(cell.effect, 0xF);
            EXPECT_EQ(p.xmsStore.xmsStatus, 1);
        }
    }
}

TEST(StorageXms, DriverMovesCheckTheirBounds) {
    machine::Memory memory;
    machine::Xms xms(memory, machine::XmsConfig{true, 64});
    const machine::Xms::Result a = xms.allocate(1);
    ASSERT_EQ(a.ax, 1);
    EXPECT_EQ(xms.queryFree().dx, 63);
    const std::uint32_t record = 0x1000;
    const std::uint32_t data = 0x2000;
    std::memset(memory.at(data), 0x33, 64);
    auto move = [&](std::uint32_t length, std::uint16_t fromHandle, std::uint32_t from, std::uint16_t toHandle,
                    std::uint32_t to) {
        memory.write32(record, length);
        memory.write16(record + 4, fromHandle);
        memory.write32(record + 6, from);
        memory.write16(record + 10, toHandle);
        memory.write32(record + 12, to);
        return xms.move(record);
    };
    const std::uint32_t farData = (data >> 4) << 16;
    EXPECT_EQ(move(64, 0, farData, a.dx, 960).ax, 1);
    EXPECT_EQ(xms.blockOf(a.dx)[960], 0x33);
    struct Case {
        const char* what;
        std::uint32_t length;
        std::uint16_t fromHandle;
        std::uint32_t from;
        std::uint16_t toHandle;
        std::uint32_t to;
        std::uint8_t error;
    };
    const Case cases[] = {
        {"odd length", 63, 0, farData, a.dx, 0, machine::Xms::kBadLength},
        {"past the block's end", 66, 0, farData, a.dx, 960, machine::Xms::kBadDestinationOffset},
        {"offset -1", 2, a.dx, 0xFFFFFFFF, 0, farData, machine::Xms::kBadSourceOffset},
        {"unknown handle", 2, 7, 0, 0, farData, machine::Xms::kBadSourceHandle},
        {"past conventional memory", 64, a.dx, 0, 0, 0xFFFFFFF0, machine::Xms::kBadDestinationOffset},
    };
    for (const Case& c : cases) {
        const machine::Xms::Result r = move(c.length, c.fromHandle, c.from, c.toHandle, c.to);
        EXPECT_EQ(r.ax, 0) << c.what;
        EXPECT_EQ(r.bl, c.error) << c.what;
    }
    EXPECT_EQ(xms.blockOf(a.dx)[0], 0);  // failed moves leave the destination as it was
    EXPECT_EQ(xms.free(a.dx).ax, 1);
    EXPECT_EQ(xms.free(a.dx).bl, machine::Xms::kBadHandle);
}

}  // namespace
