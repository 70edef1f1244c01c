#include "host/config/option_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A program of three options and arguments of its own, as the parser sees it.
struct Line {
    std::vector<std::string> read;  // "name=value value..." for each option applied, in order
    std::vector<std::string> words;
};

template <std::size_t Count>
std::string Record(Line& line, host::OptionValues values) {
    std::string entry = std::to_string(Count);
    for (std::string_view v : values) {
        entry.append(" ").append(v);
    }
    line.read.push_back(entry);
    return values.empty() || values[0] != "bad" ? std::string() : "refused bad";
}

constexpr host::OptionRow<Line> kRows[] = {
    {"--flag", "", 0, "", Record<0>},
    {"--pair", "A B", 2, "", Record<2>},
    {"--stop", "", 0, "", Record<0>, true},
};

std::string Word(Line& line, std::string_view word) {
    if (word.starts_with("-")) {
        return "no " + std::string(word);
    }
    line.words.emplace_back(word);
    return {};
}

TEST(OptionTable, ReadsNamesValuesAndWordsInOrder) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
        std::vector<std::string> read;
        std::vector<std::string> words;
        std::set<std::string_view> given;
    };
    const Case cases[] = {
        {{"x", "--pair", "1", "-2", "y"}, "", {"2 1 -2"}, {"x", "y"}, {"--pair"}},
        {{"--pair=1", "2", "--flag"}, "", {"2 1 2", "0"}, {}, {"--pair", "--flag"}},
        {{"--pair=", "2"}, "", {"2  2"}, {}, {"--pair"}},
        {{"--flag", "--stop", "--bogus", "--flag"}, "", {"0", "0"}, {}, {"--flag", "--stop"}},
        {{"--pair", "1"}, "--pair needs A B", {}, {}, {"--pair"}},
        {{"--flag=1"}, "--flag takes no value", {}, {}, {"--flag"}},
        {{"--flag", "--flag"}, "--flag is given more than once", {"0"}, {}, {"--flag"}},
        {{"--bogus=1", "--flag"}, "no --bogus=1", {}, {}, {}},
        {{"-flag=1"}, "no -flag=1", {}, {}, {}},
        {{"--pair", "bad", "2", "--flag"}, "refused bad", {"2 bad 2"}, {}, {"--pair"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Line line;
        std::set<std::string_view> given;
        EXPECT_EQ(host::ReadOptions<Line>(kRows, Word, c.args, line, given), c.error);
        EXPECT_EQ(line.read, c.read);
        EXPECT_EQ(line.words, c.words);
        EXPECT_EQ(given, c.given);
    }
}

}  // namespace
