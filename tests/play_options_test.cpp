#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config/options.h"
#include "host/config/sound_cards.h"
#include "host/play/keys.h"
#include "host/play/options.h"

namespace {

using play_tool::Command;

TEST(PlayOptions, StatsIsAFlagThatMayStandAnywhere) {
    struct Case {
        std::vector<std::string> args;
        Command command;
        bool stats;
        std::string wavPath;
    };
    const Case cases[] = {
        {{"song.mod"}, Command::Play, false, ""},
        {{"song.mod", "--stats"}, Command::Play, true, ""},
        {{"--stats", "song.mod", "--wav", "out.wav"}, Command::Play, true, "out.wav"},
        {{"--info", "song.mod", "--stats"}, Command::Info, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        play_tool::Options options;
        std::string error;
        ASSERT_TRUE(play_tool::ParseOptions(c.args, options, error)) << error;
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.file, "song.mod");
        EXPECT_EQ(options.stats, c.stats);
        EXPECT_EQ(options.wavPath, c.wavPath);
    }
    play_tool::Options options;
    std::string error;
    EXPECT_FALSE(play_tool::ParseOptions({"--stats"}, options, error)) << "a flag is no module file";
    EXPECT_EQ(error, "no module file given");
    EXPECT_NE(play_tool::UsageText().find("\n  --stats\n"), std::string::npos) << play_tool::UsageText();
}

TEST(PlayOptions, PlaySettingsAndSeveralFiles) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        int repeat;
        unsigned start;
        double gainDb;
        std::uint32_t muted;
        std::uint32_t solo;
    };
    const Case cases[] = {
        {{"a.mod"}, {"a.mod"}, 0, 0, 0, 0, 0},
        {{"a.mod", "b.mod", "--repeat", "-1", "c.mod"}, {"a.mod", "b.mod", "c.mod"}, -1, 0, 0, 0, 0},
        {{"--start", "5", "a.mod", "--repeat", "3"}, {"a.mod"}, 3, 5, 0, 0, 0},
        {{"a.mod", "--gain", "-7.5", "--mute", "1,3-5,32"}, {"a.mod"}, 0, 0, -7.5, 0x8000001Du, 0},
        {{"a.mod", "--solo", "2"}, {"a.mod"}, 0, 0, 0, 0, 0x2u},
        {{"--trace", "a.mod", "--start", "2"}, {"a.mod"}, 0, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        play_tool::Options options;
        std::string error;
        ASSERT_TRUE(play_tool::ParseOptions(c.args, options, error)) << error;
        EXPECT_EQ(options.files, c.files);
        EXPECT_EQ(options.file, c.files.front());
        EXPECT_EQ(options.repeat, c.repeat);
        EXPECT_EQ(options.startOrder, c.start);
        EXPECT_EQ(options.gainDb, c.gainDb);
        EXPECT_EQ(options.mutedChannels, c.muted);
        EXPECT_EQ(options.soloChannels, c.solo);
    }
    // --help names every setting and key.
    const std::string usage = play_tool::UsageText();
    for (const char* line : {"\n  --repeat N\n", "\n  --start ORDER\n", "\n  --fade SECONDS\n", "\n  --gain DB\n",
                             "\n  --mute LIST\n", "\n  --solo LIST\n", "\n  --shuffle\n"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_NE(usage.find(play_tool::KeyHelpText()), std::string::npos);
    for (const char* key : {"space", "left/right", "up/down", "n/p", "1..9 and 0", "h or ?", "q or Esc"}) {
        EXPECT_NE(play_tool::KeyHelpText().find(key), std::string::npos) << key;
    }
}

// --jobs: a count from 1 to 256, for a --wav render only.
TEST(PlayOptions, JobsCountFilesRenderedSideBySide) {
    play_tool::Options options;
    std::string error;
    ASSERT_TRUE(play_tool::ParseOptions({"a.mod", "b.mod", "--wav", "out", "--jobs", "4"}, options, error)) << error;
    EXPECT_EQ(options.jobs, 4u);
    play_tool::Options defaults;
    ASSERT_TRUE(play_tool::ParseOptions({"a.mod", "b.mod", "--wav", "out"}, defaults, error)) << error;
    EXPECT_EQ(defaults.jobs, 0u) << "0: one per core";
    const std::vector<std::string> refused[] = {
        {"a.mod", "--wav", "out", "--jobs", "0"},   {"a.mod", "--wav", "out", "--jobs", "257"},
        {"a.mod", "--wav", "out", "--jobs", "two"}, {"a.mod", "--jobs", "2"},
        {"--info", "a.mod", "--jobs", "2"},
    };
    for (const std::vector<std::string>& args : refused) {
        play_tool::Options o;
        EXPECT_FALSE(play_tool::ParseOptions(args, o, error)) << testing::PrintToString(args);
        EXPECT_NE(error.find("--jobs"), std::string::npos) << error;
    }
    EXPECT_NE(play_tool::UsageText().find("\n  --jobs N\n"), std::string::npos);
}

// The table's own reading: values after '=' or in the next word whatever it
// looks like, --help ending the line, and the refusals in the tool's words.
TEST(PlayOptions, TheCommandLineIsReadByTheTable) {
    struct Good {
        std::vector<std::string> args;
        Command command;
        std::vector<std::string> files;
        std::string wavPath;
        double gainDb;
    };
    const Good good[] = {
        {{"a.mod", "--wav=out.wav", "--gain=-3"}, Command::Play, {"a.mod"}, "out.wav", -3},
        {{"a.mod", "--wav", "--gain"}, Command::Play, {"a.mod"}, "--gain", 0},
        {{"-", "b.mod"}, Command::Play, {"-", "b.mod"}, "", 0},
        {{"--help", "--bogus"}, Command::Help, {}, "", 0},
        {{"a.mod", "-h", "--stats", "--stats"}, Command::Help, {}, "", 0},
        {{"--trace", "a.mod", "--version"}, Command::Version, {}, "", 0},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        play_tool::Options options;
        std::string error;
        ASSERT_TRUE(play_tool::ParseOptions(c.args, options, error)) << error;
        EXPECT_EQ(options.command, c.command);
        if (c.command == Command::Play) {
            EXPECT_EQ(options.files, c.files);
        }
        EXPECT_EQ(options.wavPath, c.wavPath);
        EXPECT_EQ(options.gainDb, c.gainDb);
    }
    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    const Bad bad[] = {
        {{"a.mod", "--bogus"}, "unknown option --bogus"},
        {{"a.mod", "--bogus=1"}, "unknown option --bogus=1"},
        {{"-x", "a.mod"}, "unknown option -x"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"a.mod", "--wav"}, "--wav needs OUT"},
        {{"a.mod", "--stats=1"}, "--stats takes no value"},
        {{"--trace", "--trace", "a.mod"}, "--trace is given more than once"},
        {{"a.mod", "--gain=1", "--gain", "2"}, "--gain is given more than once"},
        {{"--trace", "--info", "a.mod"}, "only one command at a time"},
        {{"a.mod", "--start=x"}, "--start: 'x' is not an order position from 0 to 127"},
    };
    for (const Bad& c : bad) {
        play_tool::Options options;
        std::string error;
        EXPECT_FALSE(play_tool::ParseOptions(c.args, options, error)) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
    }
}

// Both programs' --help name the cards of the card table, each taken by
// --card; the demo's with the setting it writes.
TEST(PlayOptions, BothHelpsListTheCardsOfTheTable) {
    const std::string help = host::HelpText();
    const std::string toolHelp = play_tool::UsageText();
    const std::string names = host::CardNames(" or ");
    EXPECT_EQ(names, "sb, sbpro, sb16, gus or none");
    EXPECT_NE(help.find("the sound card: " + names + " (default: see below)\n"), std::string::npos) << help;
    EXPECT_NE(toolHelp.find("the sound card: " + names + " (default"), std::string::npos) << toolHelp;
    EXPECT_EQ(help.find("{cards}"), std::string::npos);
    EXPECT_EQ(toolHelp.find("{cards}"), std::string::npos);
    for (const host::CardInfo& card : host::Cards()) {
        std::string entry(card.name);
        entry.resize(7, ' ');
        if (card.variable.empty()) {
            entry.append("no card, no setting");
        } else {
            entry.append(card.variable).append("=").append(card.value);
        }
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
        const host::ParsedOptions parsed = host::ParseOptions(std::vector<std::string_view>{"--card", card.name});
        ASSERT_TRUE(parsed.ok()) << card.name;
        EXPECT_EQ(parsed.options.card, card.kind);
    }
}

}  // namespace
