// The player tool's live view, composed from a song's patterns and its
// replay state: for 4, 8 and 32 channels in 80 and 132 columns, every shown
// cell is the pattern's, written out here from the cells the test put in;
// the playing row is the highlighted one in the middle, the meters follow
// the voices' volumes, and no line is wider than the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/play/pattern_view.h"
#include "tests/replay_fixture.h"

namespace {

using replay_fixture::FixtureSong;

// The note as trackers name it: octave 2 is the one of period 428.
std::string NoteName(std::uint8_t note) {
    static const char* const kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    return std::string(kNames[note & 15]) + std::to_string((note >> 4) - 2);
}

std::string Expected(const replay_fixture::Cell& c) {
    std::string text = c.note == player::kNoNote ? "---" : NoteName(c.note);
    text += ' ';
    text += c.sample == 0 ? ".." : (c.sample < 10 ? "0" : "") + std::to_string(c.sample);
    text += ' ';
    if (c.effect == player::kNoEffect) {
        text += "...";
    } else {
        const char* hex = "0123456789ABCDEF";
        text += hex[c.effect];
        text += hex[c.parameter >> 4];
        text += hex[c.parameter & 15];
    }
    return text;
}

// The visible width of a line: UTF-8 continuation bytes take no column.
int Columns(const std::string& visible) {
    int n = 0;
    for (const char c : visible) {
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return n;
}

struct Case {
    int channels;
    int columns;
    int shown;
};

class PlayView : public testing::TestWithParam<Case> {};

TEST_P(PlayView, ShowsThePatternAroundThePlayingRow) {
    const Case c = GetParam();
    FixtureSong f(c.channels, {0, 1}, 2);
    std::vector<std::pair<int, replay_fixture::Cell>> cells;
    // A cell in every channel on rows 3..8 of pattern 1, each different.
    for (int ch = 0; ch < c.channels; ++ch) {
        for (int row = 3; row <= 8; ++row) {
            replay_fixture::Cell cell{.row = static_cast<std::uint8_t>(row), .channel = static_cast<std::uint8_t>(ch)};
            cell.note = static_cast<std::uint8_t>(0x20 + 16 * (row % 4) + (ch % 12));
            cell.sample = static_cast<std::uint8_t>(1 + (ch + row) % 31);
            if ((ch + row) % 3 != 0) {
                // Effects that leave the position and the tempo alone.
                constexpr std::uint8_t kEffects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC};
                cell.effect = kEffects[static_cast<std::size_t>(ch + row) % std::size(kEffects)];
                cell.parameter = static_cast<std::uint8_t>(ch * 7 + row);
            }
            f.Put(1, cell);
            cells.emplace_back(row, cell);
        }
    }
    f.song.header.title = {'v', 'i', 'e', 'w'};
    f.Start();
    // Order 1, row 5: 64 rows of order 0 and five more of six ticks, and a tick of row 5.
    f.Ticks((64 + 5) * 6 + 1);
    ASSERT_EQ(f.Position(), "1:5");
    f.play.voices[0].sample = 1;
    f.play.voices[0].volume = 64;
    f.play.voices[1].sample = 1;
    f.play.voices[1].volume = 32;

    play_tool::ViewInput input;
    input.song = &f.song;
    input.play = &f.play;
    input.pattern = f.cells.patterns[1].data();
    input.card = "UltraSound";
    input.elapsed = 12.3;
    input.total = 56.2;
    input.muted = c.channels > 2 ? 0x4 : 0;
    constexpr int kRows = 15;
    const std::vector<std::string> lines = play_tool::ComposeView(input, c.columns, kRows);
    ASSERT_EQ(lines.size(), std::size_t{kRows});
    std::vector<std::string> text;
    for (const std::string& line : lines) {
        text.push_back(play_tool::VisibleText(line));
        EXPECT_EQ(Columns(text.back()), c.columns) << text.back();
    }
    EXPECT_EQ(text[0].substr(0, 19), " view  (UltraSound)");
    EXPECT_EQ(text[1].substr(0, 39), " order   1/2   row  5  0:12.3 / 0:56.2 ");
    const std::string more =
        c.shown < c.channels ? "channels 1-" + std::to_string(c.shown) + " of " + std::to_string(c.channels) : "";
    EXPECT_EQ(text[1].find("channels 1-") != std::string::npos, !more.empty()) << text[1];
    if (!more.empty()) {
        EXPECT_NE(text[1].find(more), std::string::npos) << text[1];
    }
    // Channel heads and meters: full, half, and none for a silent or muted voice.
    for (int ch = 0; ch < c.shown; ++ch) {
        const std::string head = (ch + 1 < 10 ? " " : "") + std::to_string(ch + 1);
        EXPECT_EQ(text[2].substr(static_cast<std::size_t>(4 + 11 * ch), 2), head);
    }
    EXPECT_EQ(text[2].find(" 3 muted") != std::string::npos, c.channels > 2 && c.shown >= 3);
    const std::string block = "\u2588";
    auto blocks = [&](const std::string& s) {
        int n = 0;
        for (std::size_t at = s.find(block); at != std::string::npos; at = s.find(block, at + block.size())) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(blocks(text[3]), 10 + 5);

    // The pattern: rows 5 - 5 .. 5 + 5 (kRows less the four heading lines),
    // the playing row in the middle and highlighted.
    for (int i = 0; i < kRows - 4; ++i) {
        const int row = 5 - 5 + i;
        const std::string& line = text[static_cast<std::size_t>(4 + i)];
        char number[4];
        std::snprintf(number, sizeof number, "%02d", row);
        EXPECT_EQ(line.substr(0, 2), number);
        EXPECT_EQ(lines[static_cast<std::size_t>(4 + i)].starts_with("\x1b[97;44m"), row == 5) << row;
        for (int ch = 0; ch < c.shown; ++ch) {
            replay_fixture::Cell empty{.row = static_cast<std::uint8_t>(row), .channel = static_cast<std::uint8_t>(ch)};
            std::string expected = Expected(empty);
            for (const auto& [r, cell] : cells) {
                if (r == row && cell.channel == ch) {
                    expected = Expected(cell);
                }
            }
            EXPECT_EQ(line.substr(static_cast<std::size_t>(3 + 11 * ch), 11), "|" + expected)
                << "row " << row << " channel " << ch + 1;
        }
    }

    // Asked for, the keys take the status line, whole, naming the module's channel keys.
    input.keys = play_tool::ViewKeysText(c.channels);
    const std::string keys = play_tool::VisibleText(play_tool::ComposeView(input, c.columns, kRows)[1]);
    EXPECT_EQ(Columns(keys), c.columns);
    EXPECT_EQ(keys.substr(0, input.keys.size()), input.keys) << keys;
    EXPECT_TRUE(keys.find(" q quit") != std::string::npos) << keys;
    const std::string muteKeys = c.channels >= 10 ? " 1-0 mute " : " 1-" + std::to_string(c.channels) + " mute ";
    EXPECT_NE(keys.find(muteKeys), std::string::npos) << keys;
}

INSTANTIATE_TEST_SUITE_P(Widths, PlayView,
                         testing::Values(Case{4, 80, 4}, Case{8, 80, 7}, Case{32, 80, 7}, Case{4, 132, 4},
                                         Case{8, 132, 8}, Case{32, 132, 11}),
                         [](const testing::TestParamInfo<Case>& c) {
                             return std::to_string(c.param.channels) + "ChannelsIn" + std::to_string(c.param.columns);
                         });

}  // namespace
