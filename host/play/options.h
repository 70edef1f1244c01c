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
    std::string file;                 // the first module file
    std::vector<std::string> files;   // every module file, in the order given
    std::uint32_t rows = 0;           // rows to trace; 0 = until the song comes round again
    std::string wavPath;              // render headless into this file ("-": standard output) instead of playing aloud
    std::string card;                 // the card kind's name; empty for the environment's or the default
    double seconds = 0;               // play this long; 0 = the song's playing time
    bool stats = false;               // print the sound's figures at the end
    int repeat = 0;                   // play the song this many times more through its loop point; -1: for ever
    std::uint8_t startOrder = 0;      // the order position the song starts at
    double fade = -1;                 // seconds of fade-out at the end; -1: the default
    double gainDb = 0;                // the output's gain in decibels
    std::uint32_t mutedChannels = 0;  // bit n-1 for channel n
    std::uint32_t soloChannels = 0;   // bit n-1 for channel n; when not 0 every other channel is muted
    bool shuffle = false;             // play the files in a random order
    bool quiet = false;               // the single live line, also in a wide terminal
    unsigned jobs = 0;                // files rendered side by side into a --wav folder; 0: one per core
};

// The gain's bounds, in decibels.
constexpr double kMinGainDb = -60;
constexpr double kMaxGainDb = 30;

// The channels a "1,3,5-8" list names, as bits (bit n-1 for channel n, 1..32);
// false when the list is not one.
bool ParseChannelList(const std::string& text, std::uint32_t& mask);

// The longest --seconds: a day.
constexpr double kMaxSeconds = 86400;

// The most --jobs.
constexpr unsigned kMaxJobs = 256;

// Fills `options` from the arguments (without the program name). On a
// mistake returns false with the reason, one line, in `error`.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

std::string UsageText();

}  // namespace play_tool
