#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "machine/ems_manager.h"
#include "machine/memory.h"
#include "storage/ems_pages.h"

namespace {

using machine::Ems;

struct EmsRig {
    explicit EmsRig(machine::EmsConfig config = {}) : ems(memory, config), layer(ems) {}
    std::uint8_t* frame(int physical = 0) {
        return memory.at(machine::Linear(Ems::kFrameSegment, 0)) +
               static_cast<std::uint32_t>(physical) * Ems::kPageBytes;
    }
    machine::Memory memory;
    Ems ems;
    storage::EmsState layer;
};

TEST(StorageEms, MappedPagesKeepWhatIsWrittenThroughTheFrame) {
    EmsRig r;
    EXPECT_EQ(storage::EmsPageFrame(r.layer), Ems::kFrameSegment);
    const std::uint16_t h = storage::EmsAllocate(r.layer, 3);
    ASSERT_EQ(r.layer.emsStatus, 0);
    for (std::uint16_t page = 0; page < 3; ++page) {
        storage::EmsMapPage(r.layer, h, page, 1);
        std::memset(r.frame(1), 0x10 + page, Ems::kPageBytes);
    }
    // Page 2 moves from quarter 1 to quarter 0 with what was written to it.
    storage::EmsMapPage(r.layer, h, 2, 0);
    storage::EmsMapPage(r.layer, h, 0, 1);
    storage::EmsMapPage(r.layer, h, 1, 3);
    EXPECT_EQ(r.frame(0)[100], 0x12);
    EXPECT_EQ(r.frame(1)[Ems::kPageBytes - 1], 0x10);
    EXPECT_EQ(r.frame(3)[0], 0x11);
    EXPECT_EQ(r.layer.emsStatus, 0);
    storage::EmsMapPage(r.layer, h, Ems::kUnmapPage, 0);
    storage::EmsMapPage(r.layer, h, 2, 2);
    EXPECT_EQ(r.frame(2)[0], 0x12);
}

TEST(StorageEms, SavedMappingComesBackAfterTheInterruptsOwn) {
    EmsRig r;
    const std::uint16_t h = storage::EmsAllocate(r.layer, 6);
    for (std::uint8_t j = 0; j < 4; ++j) {
        storage::EmsMapPage(r.layer, h, j, j);
        r.frame(j)[7] = static_cast<std::uint8_t>(0xA0 + j);
    }
    storage::EmsSaveMap(r.layer, h);
    EXPECT_EQ(r.layer.emsStatus, 0);
    storage::EmsMapPage(r.layer, h, 5, 0);
    storage::EmsMapPage(r.layer, h, 4, 2);
    r.frame(0)[7] = 0x55;
    storage::EmsRestoreMap(r.layer, h);
    EXPECT_EQ(r.layer.emsStatus, 0);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(r.frame(j)[7], 0xA0 + j) << j;
    }
    storage::EmsMapPage(r.layer, h, 5, 1);
    EXPECT_EQ(r.frame(1)[7], 0x55);
}

TEST(StorageEms, ReallocationGrowsAndShrinksTheHandle) {
    EmsRig r(machine::EmsConfig{true, 16 * 10});
    const std::uint16_t h = storage::EmsAllocate(r.layer, 1);
    storage::EmsMapPage(r.layer, h, 0, 0);
    r.frame(0)[0] = 0x42;
    EXPECT_EQ(storage::EmsReallocate(r.layer, h, 8), 8);
    EXPECT_EQ(r.ems.freePages(), 2);
    storage::EmsMapPage(r.layer, h, 7, 3);
    r.frame(3)[0] = 0x77;
    EXPECT_EQ(storage::EmsReallocate(r.layer, h, 1), 1);
    EXPECT_EQ(r.ems.pagesOf(h), 1);
    storage::EmsMapPage(r.layer, h, 7, 3);
    EXPECT_EQ(r.layer.emsStatus, Ems::kLogicalPageOutOfRange);
    EXPECT_EQ(storage::EmsReallocate(r.layer, h, 4), 4);
    storage::EmsMapPage(r.layer, h, 0, 2);
    EXPECT_EQ(r.frame(2)[0], 0x42);  // kept through both reallocations
    storage::EmsMapPage(r.layer, h, 3, 2);
    EXPECT_EQ(r.frame(2)[0], 0);  // pages given up come back empty
}

// The mixer's way: samples written through the frame by the loader, then
// read with view() while their pages are mapped in order, in another order,
// or written to again.
TEST(StorageEms, ViewShowsThePagesHowEverTheyAreMapped) {
    constexpr std::uint32_t kPage = Ems::kPageBytes;
    EmsRig r(machine::EmsConfig{true, 16 * 4});
    const std::uint16_t h = storage::EmsAllocate(r.layer, 4);
    const std::uint32_t base = machine::Linear(Ems::kFrameSegment, 0);
    for (std::uint16_t page = 0; page < 4; ++page) {
        storage::EmsMapPage(r.layer, h, page, 0);
        std::memset(r.frame(0), 0x10 + page, kPage - 100 * page);
    }
    const machine::Memory& reader = r.memory;
    auto byteAt = [&](std::uint32_t at) { return reader.view(base + at, 1)[0]; };
    for (std::uint16_t page = 0; page < 4; ++page) {
        storage::EmsMapPage(r.layer, h, page, static_cast<std::uint8_t>(page));
    }
    const std::uint8_t* all = reader.view(base, 4 * kPage);
    for (std::uint32_t page = 0; page < 4; ++page) {
        EXPECT_EQ(all[page * kPage], 0x10 + page);
        EXPECT_EQ(all[(page + 1) * kPage - 100 * page - 1], 0x10 + page);
        EXPECT_EQ(all[(page + 1) * kPage - 1], page == 0 ? 0x10 : 0);  // past the written part
    }
    // Out of order: quarters 1 and 2 swap their pages.
    storage::EmsMapPage(r.layer, h, 2, 1);
    storage::EmsMapPage(r.layer, h, 1, 2);
    const std::uint8_t* swapped = reader.view(base + kPage - 1, kPage + 2);
    EXPECT_EQ(swapped[0], 0x10);  // quarter 0 keeps page 0
    EXPECT_EQ(swapped[1], 0x12);
    EXPECT_EQ(swapped[kPage + 1], 0x11);
    // A write through the frame shows at once, and stays with its page.
    r.frame(1)[5] = 0xEE;
    EXPECT_EQ(byteAt(kPage + 5), 0xEE);
    storage::EmsMapPage(r.layer, h, 0, 1);
    storage::EmsMapPage(r.layer, h, 2, 3);
    EXPECT_EQ(byteAt(3 * kPage + 5), 0xEE);
    EXPECT_EQ(byteAt(kPage + 5), 0x10);
}

TEST(StorageEms, StatusOfEachFailure) {
    EmsRig r(machine::EmsConfig{true, 16 * 4});
    const std::uint16_t h = storage::EmsAllocate(r.layer, 2);
    struct Case {
        const char* what;
        std::uint8_t (*call)(EmsRig& r, std::uint16_t h);
        std::uint8_t status;
    };
    const Case cases[] = {
        {"unknown handle",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsMapPage(rig.layer, handle + 1, 0, 0);
             return rig.layer.emsStatus;
         },
         Ems::kBadHandle},
        {"logical page",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsMapPage(rig.layer, handle, 2, 0);
             return rig.layer.emsStatus;
         },
         Ems::kLogicalPageOutOfRange},
        {"physical page",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsMapPage(rig.layer, handle, 0, 4);
             return rig.layer.emsStatus;
         },
         Ems::kPhysicalPageOutOfRange},
        {"more than exist",
         [](EmsRig& rig, std::uint16_t) {
             storage::EmsAllocate(rig.layer, 5);
             return rig.layer.emsStatus;
         },
         Ems::kNotEnoughPagesTotal},
        {"more than free",
         [](EmsRig& rig, std::uint16_t) {
             storage::EmsAllocate(rig.layer, 3);
             return rig.layer.emsStatus;
         },
         Ems::kNotEnoughPagesFree},
        {"grow past what exists",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsReallocate(rig.layer, handle, 5);
             return rig.layer.emsStatus;
         },
         Ems::kNotEnoughPagesTotal},
        {"restore unsaved",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsRestoreMap(rig.layer, handle);
             return rig.layer.emsStatus;
         },
         Ems::kNoSavedContext},
        {"free twice",
         [](EmsRig& rig, std::uint16_t handle) {
             storage::EmsFree(rig.layer, handle);
             storage::EmsFree(rig.layer, handle);
             return rig.layer.emsStatus;
         },
         Ems::kBadHandle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(r, h), c.status) << c.what;
    }
}

TEST(StorageEms, WithoutAManagerEveryCallFails) {
    EmsRig r(machine::EmsConfig{false, 4096});
    storage::EmsPageFrame(r.layer);
    EXPECT_NE(r.layer.emsStatus, 0);
    r.layer.emsStatus = 0;
    storage::EmsAllocate(r.layer, 1);
    EXPECT_NE(r.layer.emsStatus, 0);
    r.layer.emsStatus = 0;
    storage::EmsMapPage(r.layer, 1, 0, 0);
    EXPECT_NE(r.layer.emsStatus, 0);
}

// The frame against the plainest model of a window: whole pages copied out
// and in at every change. Pages of every extent, written long, short, with
// zeros and word by word, and read a few bytes at a time or whole, must look
// the same through both wherever a page is mapped.
TEST(StorageEms, FrameMatchesAWholePageCopyModelThroughRandomMapsAndWrites) {
    constexpr std::uint32_t kPage = Ems::kPageBytes;
    constexpr int kPages = 6;
    struct Model {
        std::vector<std::uint8_t> pages = std::vector<std::uint8_t>(kPages * kPage, 0);
        std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(4 * kPage, 0);
        std::array<int, 4> shown{-1, -1, -1, -1};
        void unmap(int q) {
            const auto quarter = static_cast<std::size_t>(q);
            if (shown[quarter] >= 0) {
                std::memcpy(&pages[static_cast<std::size_t>(shown[quarter]) * kPage], &frame[quarter * kPage], kPage);
            }
            shown[quarter] = -1;
        }
        void map(int page, int q) {
            const auto quarter = static_cast<std::size_t>(q);
            if (shown[quarter] == page) {
                return;
            }
            unmap(q);
            for (int other = 0; other < 4; ++other) {
                if (shown[static_cast<std::size_t>(other)] == page) {
                    unmap(other);
                }
            }
            std::memcpy(&frame[quarter * kPage], &pages[static_cast<std::size_t>(page) * kPage], kPage);
            shown[quarter] = page;
        }
    };
    EmsRig r;
    Model model;
    const std::uint16_t h = storage::EmsAllocate(r.layer, kPages);
    ASSERT_EQ(r.layer.emsStatus, 0);
    const std::uint32_t base = machine::Linear(Ems::kFrameSegment, 0);
    const machine::Memory& reader = r.memory;
    std::mt19937 random(7);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    // Bytes [at, at + length) of the mapped quarters, read through view().
    auto matches = [&](std::uint32_t at, std::uint32_t length) {
        const std::uint8_t* seen = reader.view(base + at, length);
        for (std::uint32_t i = 0; i < length; ++i) {
            if (model.shown[(at + i) / kPage] >= 0 && seen[i] != model.frame[at + i]) {
                return testing::AssertionFailure() << "frame byte " << at + i;
            }
        }
        return testing::AssertionSuccess();
    };
    for (int step = 0; step < 4000; ++step) {
        const std::uint32_t kind = below(20);
        if (kind < 8) {
            const int page = static_cast<int>(below(kPages));
            const int q = static_cast<int>(below(4));
            storage::EmsMapPage(r.layer, h, static_cast<std::uint16_t>(page), static_cast<std::uint8_t>(q));
            model.map(page, q);
        } else if (kind < 13) {
            // A run of bytes somewhere in the frame: long or short, often zeros.
            const std::uint32_t at = below(4 * kPage);
            const std::uint32_t length = std::min(4 * kPage - at, kind == 8 ? below(kPage) : below(64));
            const std::uint8_t value = below(3) == 0 ? 0 : static_cast<std::uint8_t>(1 + below(255));
            std::memset(r.memory.at(base + at), value, length);
            std::memset(&model.frame[at], value, length);
        } else if (kind < 15) {
            const std::uint32_t at = below(4 * kPage - 1);
            const std::uint16_t value = static_cast<std::uint16_t>(below(3) == 0 ? 0 : random());
            r.memory.write16(base + at, value);
            model.frame[at] = static_cast<std::uint8_t>(value);
            model.frame[at + 1] = static_cast<std::uint8_t>(value >> 8);
        } else if (kind == 15) {
            const int q = static_cast<int>(below(4));
            storage::EmsMapPage(r.layer, h, Ems::kUnmapPage, static_cast<std::uint8_t>(q));
            model.unmap(q);
        } else {
            const std::uint32_t at = below(4 * kPage);
            ASSERT_TRUE(matches(at, std::min(4 * kPage - at, 1 + below(kind == 16 ? kPage : 300)))) << "step " << step;
        }
        if (step % 97 == 0) {
            ASSERT_TRUE(matches(0, 4 * kPage)) << "step " << step;
        }
    }
    for (int q = 0; q < 4; ++q) {
        storage::EmsMapPage(r.layer, h, Ems::kUnmapPage, static_cast<std::uint8_t>(q));
        model.unmap(q);
    }
    for (int page = 0; page < kPages; ++page) {
        storage::EmsMapPage(r.layer, h, static_cast<std::uint16_t>(page), 0);
        model.map(page, 0);
        ASSERT_TRUE(matches(0, kPage)) << "page " << page;
    }
}

}  // namespace
