// The player tool's live view as a real terminal shows it: the tool plays
// 4-, 8- and 32-channel modules aloud (through SDL's disk audio driver) in
// tmux windows of 80 and 132 columns, the test pauses it and reads the
// screen with capture-pane, and every cell shown is held against the cells
// the module was written with, at the row the status line names, which is
// the highlighted one. Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/player_fixture.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using namespace std::chrono_literals;

// Strings joined without operator+, which GCC 12 warns about wrongly.
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        out.append(part);
    }
    return out;
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        out += buffer.data();
    }
    pclose(pipe);
    return out;
}

constexpr std::array<std::uint16_t, 8> kPeriods = {428, 381, 340, 320, 285, 254, 226, 214};
constexpr std::array<const char*, 8> kNames = {"C-2", "D-2", "E-2", "F-2", "G-2", "A-2", "B-2", "C-3"};

struct WrittenCell {
    int period = -1;  // index into kPeriods, -1 for none
    int sample = 0;
    int effect = -1;  // -1 for none
    int parameter = 0;
};

// The cell of `row` and `channel`, as the module is written: a note on
// every row but each third, effects on every other.
WrittenCell CellOf(int row, int channel) {
    WrittenCell c;
    if ((row + channel) % 3 != 0) {
        c.period = (row + channel) % 8;
        c.sample = 1 + channel % 2;
    }
    if ((row + 2 * channel) % 2 == 0 && !(row == 0 && channel == 0)) {
        constexpr std::array<int, 4> kEffects = {0xC, 0xA, 0x4, 0x8};
        c.effect = kEffects[static_cast<std::size_t>(row + channel) % 4];
        c.parameter = (row * 3 + channel) % 64 + 1;
    }
    return c;
}

std::string TextOf(const WrittenCell& c) {
    constexpr const char* kHex = "0123456789ABCDEF";
    std::string text = c.period < 0 ? "---" : kNames[static_cast<std::size_t>(c.period)];
    text += ' ';
    if (c.sample > 0) {
        text += static_cast<char>('0' + c.sample / 10);
        text += static_cast<char>('0' + c.sample % 10);
    } else {
        text += "..";
    }
    text += ' ';
    if (c.effect >= 0) {
        text += kHex[c.effect];
        text += kHex[c.parameter >> 4];
        text += kHex[c.parameter & 15];
    } else {
        text += "...";
    }
    return text;
}

std::string Module(int channels) {
    player_fixture::FixtureModule m;
    m.channels = channels;
    m.signature =
        channels == 4 ? "M.K." : (channels < 10 ? std::to_string(channels) + "CHN" : std::to_string(channels) + "CH");
    for (int n = 1; n <= 2; ++n) {
        m.sample(n).lengthWords = 32;
        m.sample(n).loopLengthWords = 32;
        m.sample(n).data.assign(64, static_cast<std::uint8_t>(n == 1 ? 0x30 : 0xD0));
    }
    for (int row = 0; row < 64; ++row) {
        for (int ch = 0; ch < channels; ++ch) {
            const WrittenCell c = CellOf(row, ch);
            m.cell(0, row, ch, c.period < 0 ? 0 : kPeriods[static_cast<std::size_t>(c.period)],
                   static_cast<std::uint8_t>(c.sample), static_cast<std::uint8_t>(c.effect < 0 ? 0 : c.effect),
                   static_cast<std::uint8_t>(c.effect < 0 ? 0 : c.parameter));
        }
    }
    // Speed 16 on the first row: a row every 0.32 s.
    m.cell(0, 0, 0, kPeriods[0], 1, 0xF, 16);
    return m.bytes();
}

struct Case {
    int channels;
    int columns;
    int shown;
};

class PlayViewInTmux : public testing::TestWithParam<Case> {};

TEST_P(PlayViewInTmux, TheScreenShowsThePatternAtThePlayingRow) {
    ASSERT_FALSE(Shell("command -v tmux").empty()) << "no tmux (tools/setup.sh --tests installs it)";
    const Case c = GetParam();
    testing_pc::TempDir dir;
    dir.write("song.mod", Module(c.channels));
    const std::string socket = (dir.path() / "tmux.socket").string();
    const std::string tmux = Cat({"tmux -S '", socket, "' "});
    const std::string command = Cat({"SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='", (dir.path() / "sound.raw").string(),
                                     "' '", program_run::kPlayTool, "' '", (dir.path() / "song.mod").string(), "'"});
    Shell(Cat({tmux, "new-session -d -x ", std::to_string(c.columns), " -y 24 \"", command, "; sleep 60\""}));
    struct Kill {
        std::string tmux;
        ~Kill() { Shell(Cat({tmux, "kill-server 2>/dev/null"})); }
    } kill{tmux};

    // Playing: wait for the view to reach row 8 or so, then pause and read it.
    std::string screen;
    const std::regex statusLine(R"( order   0/1   row +(\d+) )");
    std::smatch match;
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(50ms);
        screen = Shell(Cat({tmux, "capture-pane -p"}));
        if (std::regex_search(screen, match, statusLine) && std::stoi(match[1]) >= 8) {
            break;
        }
    }
    Shell(Cat({tmux, "send-keys ' '"}));
    // Paused, and the view drawn at the row it stopped on: the same screen twice.
    std::string before;
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(50ms);
        before = std::exchange(screen, Shell(Cat({tmux, "capture-pane -p"})));
        if (screen.find("[paused]") != std::string::npos && screen == before) {
            break;
        }
    }
    ASSERT_TRUE(std::regex_search(screen, match, statusLine)) << screen;
    const int playing = std::stoi(match[1]);
    ASSERT_GE(playing, 8) << screen;
    ASSERT_NE(screen.find("[paused]"), std::string::npos) << screen;

    std::istringstream lines(screen);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    ASSERT_GE(rows.size(), 24u) << screen;
    // 24 lines: four heading lines and 20 pattern rows, the playing one the
    // tenth of them.
    const int above = (24 - 4 - 1) / 2;
    int checked = 0;
    for (int i = 0; i < 20; ++i) {
        const int row = playing - above + i;
        const std::string& line = rows[static_cast<std::size_t>(4 + i)];
        if (row < 0 || row > 63) {
            EXPECT_EQ(line.find_first_not_of(' '), std::string::npos) << "no row " << row << ": " << line;
            continue;
        }
        char number[4];
        std::snprintf(number, sizeof number, "%02d", row);
        ASSERT_EQ(line.substr(0, 3), Cat({number, " "})) << line;
        for (int ch = 0; ch < c.shown; ++ch) {
            const WrittenCell written = row == 0 && ch == 0 ? WrittenCell{0, 1, 0xF, 16} : CellOf(row, ch);
            EXPECT_EQ(line.substr(static_cast<std::size_t>(3 + 11 * ch), 11), Cat({"|", TextOf(written)}))
                << "row " << row << " channel " << ch + 1 << ": " << line;
            ++checked;
        }
        // Nothing past the last channel that fits.
        EXPECT_LE(line.find_last_not_of(' ') + 1, static_cast<std::size_t>(3 + 11 * c.shown)) << line;
    }
    EXPECT_GE(checked, 10 * c.shown);
    EXPECT_EQ(screen.find("channels 1-") != std::string::npos, c.shown < c.channels) << rows[1];
    Shell(Cat({tmux, "send-keys q"}));
}

INSTANTIATE_TEST_SUITE_P(Widths, PlayViewInTmux,
                         testing::Values(Case{4, 80, 4}, Case{8, 80, 7}, Case{32, 80, 7}, Case{4, 132, 4},
                                         Case{8, 132, 8}, Case{32, 132, 11}),
                         [](const testing::TestParamInfo<Case>& c) {
                             return std::to_string(c.param.channels) + "ChannelsIn" + std::to_string(c.param.columns);
                         });

}  // namespace
