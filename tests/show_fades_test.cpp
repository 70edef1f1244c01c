#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "gfx/fades.h"
#include "tests/show_fixture.h"

namespace {

using show_test::WatchPorts;
using testing_pc::TestPc;

struct Palettes {
    explicit Palettes(platform::Pc& virtualPc)
        : pc(virtualPc),
          current(gfx::AllocBlock(virtualPc, gfx::kPaletteBytes).segment),
          target(gfx::AllocBlock(virtualPc, gfx::kPaletteBytes).segment) {}
    void fill(gfx::Segment p, std::uint8_t v) { std::fill_n(gfx::BlockBytes(pc, p), 768, v); }
    std::uint8_t* at(gfx::Segment p) { return gfx::BlockBytes(pc, p); }
    platform::Pc& pc;
    gfx::Segment current, target;
};

// Each pass lands in a frame of its own, one after the other, and its upload
// is what the palette then holds.
void ExpectOneUploadPerFrame(const show_test::PortWatch& w) {
    for (std::size_t i = 0; i < w.uploads.size(); ++i) {
        EXPECT_EQ(w.uploads[i].frame, i + 1) << "upload " << i;
    }
}

TEST(FadeToWhite, RaisesBySixUntilAPassChangesNothing) {
    struct Case {
        std::uint8_t start;
        std::vector<std::uint8_t> uploads;  // component 0 of each upload
    };
    const Case cases[] = {
        {0, {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 63, 63}},
        {63, {63}},
        {58, {63, 63}},
        {57, {63, 63}},
        {56, {62, 63, 63}},
    };
    for (const Case& c : cases) {
        TestPc t;
        platform::Pc& pc = *t.pc;
        Palettes p(pc);
        p.fill(p.current, c.start);
        const show_test::PortWatch w = WatchPorts(pc, [&] { gfx::FadeToWhite(pc, p.current); });
        ASSERT_EQ(w.uploads.size(), c.uploads.size()) << int(c.start);
        for (std::size_t i = 0; i < c.uploads.size(); ++i) {
            EXPECT_EQ(w.uploads[i].dac[0], c.uploads[i]);
            EXPECT_EQ(w.uploads[i].dac[767], c.uploads[i]);
        }
        ExpectOneUploadPerFrame(w);
        EXPECT_EQ(pc.machine.vga.dac(), w.uploads.back().dac);
    }
}

TEST(FadeToWhite, MixedPaletteEndsWhenTheDarkestComponentIsWhite) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    Palettes p(pc);
    for (int k = 0; k < 768; ++k) {
        p.at(p.current)[k] = static_cast<std::uint8_t>(k % 64);
    }
    const show_test::PortWatch w = WatchPorts(pc, [&] { gfx::FadeToWhite(pc, p.current); });
    ASSERT_EQ(w.uploads.size(), 12u);  // component 0 needs 11 raises
    EXPECT_EQ(w.uploads[0].dac[1], 7);
    EXPECT_EQ(w.uploads[0].dac[60], 63);  // 60 + 6 is clamped
    EXPECT_TRUE(std::all_of(p.at(p.current), p.at(p.current) + 768, [](std::uint8_t v) { return v == 63; }));
}

TEST(FadeDown, FromWhiteToBlackTakesSixtyFourFrames) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    Palettes p(pc);
    p.fill(p.current, 63);
    p.fill(p.target, 0);
    const show_test::PortWatch w = WatchPorts(pc, [&] { gfx::FadeDown(pc, p.current, p.target); });
    ASSERT_EQ(w.uploads.size(), 64u);
    for (std::size_t i = 0; i < 63; ++i) {
        EXPECT_EQ(w.uploads[i].dac[0], 62 - i);
    }
    EXPECT_EQ(w.uploads[62].dac, w.uploads[63].dac);
    EXPECT_EQ(w.uploads[63].dac, (std::array<std::uint8_t, 768>{}));
    ExpectOneUploadPerFrame(w);
}

TEST(FadeDown, OnlyLowersAndStopsWhenTheOthersReachTheirTarget) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    Palettes p(pc);
    p.fill(p.current, 40);
    p.fill(p.target, 35);
    p.at(p.target)[100] = 50;   // above: stays at 40
    p.at(p.target)[200] = 40;   // equal: stays
    p.at(p.current)[300] = 10;  // below its target: stays
    p.at(p.target)[767] = 30;   // the slowest one decides the length
    const show_test::PortWatch w = WatchPorts(pc, [&] { gfx::FadeDown(pc, p.current, p.target); });
    EXPECT_EQ(w.uploads.size(), 11u);
    const std::uint8_t* c = p.at(p.current);
    EXPECT_EQ(c[0], 35);
    EXPECT_EQ(c[100], 40);
    EXPECT_EQ(c[200], 40);
    EXPECT_EQ(c[300], 10);
    EXPECT_EQ(c[767], 30);
    EXPECT_EQ(p.at(p.target)[100], 50);  // the target is only read
}

TEST(FadeDownStep, OnePassOneUploadNoWait) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    Palettes p(pc);
    p.fill(p.current, 20);
    p.fill(p.target, 0);
    p.at(p.target)[5] = 20;
    const show_test::PortWatch w = WatchPorts(pc, [&] { gfx::FadeDownStep(pc, p.current, p.target); });
    EXPECT_EQ(w.retracePolls, 0);
    ASSERT_EQ(w.uploads.size(), 1u);
    EXPECT_EQ(w.uploads[0].dac[0], 19);
    EXPECT_EQ(w.uploads[0].dac[5], 20);
    EXPECT_EQ(p.at(p.current)[767], 19);
}

}  // namespace
