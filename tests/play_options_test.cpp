#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/play/options.h"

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

}  // namespace
