// Command line of the module player tool: one command and its file, plus
// settings. New commands and settings are rows of the tables in options.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace play_tool {

enum class Command { None, Help, Version, Play, Trace, Info };

struct Options {
    Command command = Command::None;
    std::string file;
    std::uint32_t rows = 0;  // rows to trace; 0 = until the song comes round again
    std::string wavPath;     // render headless into this file ("-": standard output) instead of playing aloud
    std::string card;        // the card kind's name; empty for the environment's or the default
    double seconds = 0;      // play this long; 0 = the song's playing time
    bool stats = false;      // print the sound's figures at the end
};

// The longest --seconds: a day.
constexpr double kMaxSeconds = 86400;

// Fills `options` from the arguments (without the program name). On a
// mistake returns false with the reason, one line, in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

std::string UsageText();

}  // namespace play_tool
