#include "modwriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using modwriter::Cell;
using modwriter::Module;
using modwriter::note;
using modwriter::Sample;

unsigned be16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] * 256u + b[at + 1]; }

std::string text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(ModWriter, NoteNamesGiveFinetuneZeroPeriods) {
    const std::vector<std::pair<const char*, int>> cases = {{"C-1", 856}, {"C#1", 808}, {"B-1", 453}, {"C-2", 428},
                                                            {"A-2", 254}, {"G#3", 135}, {"B-3", 113}, {"C-0", 1712},
                                                            {"B-0", 906}, {"C-4", 107}, {"A-4", 63},  {"B-4", 56}};
    for (const auto& [name, period] : cases) {
        EXPECT_EQ(note(name), period) << name;
    }
    for (const char* bad : {"C-5", "B-9", "H-1", "C-", "c-1", "C-10", "Cb2"}) {
        EXPECT_THROW(note(bad), std::invalid_argument) << bad;
    }
}

TEST(ModWriter, HeaderFieldsSitAtTheirOffsets) {
    Module m(4);
    m.title = "a title that is much too long";
    m.sample(1) = Sample{"first", std::vector<std::int8_t>(6000, 1), 0x0F, 48, 1000, 4000};
    m.sample(31) = Sample{"last", {1, 2, 3}, 0, 64, 0, 0};
    m.order = {0, 2, 1};
    const auto b = m.write();

    EXPECT_EQ(text(b, 0, 20), "a title that is much");
    EXPECT_EQ(text(b, 20, 6), std::string("first\0", 6));
    EXPECT_EQ(be16(b, 20 + 22), 3000u);  // words
    EXPECT_EQ(b[20 + 24], 0x0F);
    EXPECT_EQ(b[20 + 25], 48);
    EXPECT_EQ(be16(b, 20 + 26), 500u);
    EXPECT_EQ(be16(b, 20 + 28), 2000u);
    EXPECT_EQ(text(b, 920, 4), "last");
    EXPECT_EQ(be16(b, 920 + 22), 2u);  // three bytes padded to four
    EXPECT_EQ(b[950], 3);
    EXPECT_EQ(text(b, 952, 4), std::string("\0\2\1\0", 4));
    EXPECT_EQ(text(b, 1080, 4), "M.K.");

    // Three patterns (highest order entry 2), then sample 1, then the padded sample 31.
    const std::size_t samples = 1084 + 3 * 1024;
    ASSERT_EQ(b.size(), samples + 6000 + 4);
    EXPECT_EQ(b[samples], 1);
    EXPECT_EQ(text(b, samples + 6000, 4), std::string("\1\2\3\0", 4));
}

TEST(ModWriter, CellsPackPeriodSampleEffectAndParameter) {
    Module m(8);
    m.cell(1, 63, 7) = Cell{note("C-2"), 0x1F, 0xC, 0x40};
    m.cell(0, 0, 0) = Cell{0xFFF, 0x20, 0x0, 0x37};
    m.order = {0, 1};
    const auto b = m.write();
    const std::size_t last = 1084 + 8 * 256 + (63 * 8 + 7) * 4;
    EXPECT_EQ(b[last], 0x11);  // sample high bits | period high bits (428 = 0x1AC)
    EXPECT_EQ(b[last + 1], 0xAC);
    EXPECT_EQ(b[last + 2], 0xFC);  // sample low bits | effect
    EXPECT_EQ(b[last + 3], 0x40);
    EXPECT_EQ(text(b, 1084, 4), std::string("\x2F\xFF\x00\x37", 4));
    EXPECT_EQ(b.size(), 1084u + 2 * 8 * 256);

    Module bad(4);
    bad.cell(0, 0, 0).period = 0x1000;
    EXPECT_THROW(bad.write(), std::invalid_argument);
}

TEST(ModWriter, SignatureFollowsChannelCountUnlessGiven) {
    const std::vector<std::pair<int, std::string>> cases = {{4, "M.K."},  {2, "2CHN"},  {6, "6CHN"}, {8, "8CHN"},
                                                            {10, "10CH"}, {16, "16CH"}, {32, "32CH"}};
    for (const auto& [channels, signature] : cases) {
        Module m(channels);
        m.order = {0};
        const auto b = m.write();
        EXPECT_EQ(text(b, 1080, 4), signature);
        EXPECT_EQ(b.size(), 1084u + static_cast<unsigned>(channels) * 256) << signature;
    }
    Module m(4);
    m.order = {0};
    m.signature = "M!K!";
    EXPECT_EQ(text(m.write(), 1080, 4), "M!K!");
    m.signature = "toolong";
    EXPECT_THROW(m.write(), std::invalid_argument);
    EXPECT_THROW(Module(33), std::invalid_argument);
}

TEST(ModWriter, PatternCountCoversOrderEntriesPastTheSongLength) {
    Module m(4);
    m.cell(12, 0, 0) = Cell{note("A-3"), 1, 0, 0};  // no order entry reaches it: not written
    m.order = {0, 1, 0, 9};
    m.songLength = 2;
    const auto b = m.write();
    EXPECT_EQ(b[950], 2);
    EXPECT_EQ(b[955], 9);
    EXPECT_EQ(b.size(), 1084u + 10 * 1024);
    for (std::size_t i = 1084; i < b.size(); ++i) {
        ASSERT_EQ(b[i], 0) << "at " << i;
    }
}

TEST(ModWriter, FifteenSampleLayoutHasNoSignature) {
    Module m(4);
    m.sample(15) = Sample{"s15", {5, 6}, 0, 64, 0, 0};
    m.sample(16) = Sample{"dropped", {7, 7, 7, 7}, 0, 64, 0, 0};
    m.cell(0, 0, 0) = Cell{note("C-1"), 15, 0xF, 0x06};
    m.order = {0, 0};
    const auto b = m.write15();
    EXPECT_EQ(text(b, 20 + 14 * 30, 3), "s15");
    EXPECT_EQ(b[470], 2);
    EXPECT_EQ(b[471], 0x7F);
    EXPECT_EQ(text(b, 472, 2), std::string("\0\0", 2));
    EXPECT_EQ(text(b, 600, 4), std::string("\x03\x58\xFF\x06", 4));  // 856 = 0x358, sample 15
    ASSERT_EQ(b.size(), 600u + 1024 + 2);
    EXPECT_EQ(b[600 + 1024], 5);
    EXPECT_THROW(Module(8).write15(), std::invalid_argument);
}

TEST(ModWriter, RejectsWhatTheFormatCannotHold) {
    Module m(4);
    m.order = {0};
    EXPECT_THROW(m.sample(0), std::invalid_argument);
    EXPECT_THROW(m.sample(32), std::invalid_argument);
    EXPECT_THROW(m.cell(0, 64, 0), std::invalid_argument);
    EXPECT_THROW(m.cell(0, 0, 4), std::invalid_argument);
    m.sample(1) = Sample{"odd loop", std::vector<std::int8_t>(100), 0, 64, 3, 10};
    EXPECT_THROW(m.write(), std::invalid_argument);
    m.sample(1) = Sample{"too long", std::vector<std::int8_t>(131072), 0, 64, 0, 0};
    EXPECT_THROW(m.write(), std::invalid_argument);
    m.sample(1) = Sample{"loop past end", std::vector<std::int8_t>(100), 0, 64, 50, 200};
    EXPECT_EQ(be16(m.write(), 20 + 28), 100u);  // kept as given, for loader tests
}

}  // namespace
