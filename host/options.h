// The command line of the zindelor executable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/sound_cards.h"
#include "machine/processor.h"

namespace host {

// A recording ends with the end screen standing this long, as a viewer sees
// it before pressing a key.
inline constexpr std::uint32_t kHoldEndMs = 5000;

struct HostOptions {
    bool help = false;
    bool version = false;
    bool headless = false;
    std::optional<std::string> frameHashes;  // file with one hash line per frame
    std::vector<std::uint64_t> pngFrames;    // ascending, no duplicates
    std::string pngDir;
    std::optional<std::uint64_t> pressEscAt;  // frame number
    std::optional<std::uint32_t> seed;        // the fixed time of day
    std::string dir = ".";
    bool dirGiven = false;  // without --dir: the current folder, else the installed data folder
    std::optional<std::uint32_t> conventionalKb;
    std::optional<std::uint32_t> heapKb;
    std::optional<std::uint32_t> emsKb;  // 0: no expanded-memory manager
    std::optional<std::uint32_t> xmsKb;  // 0: no extended-memory driver
    int scale = 3;
    std::optional<CardKind> card;       // the environment's cards when not given
    std::optional<std::string> wav;     // file for the sound
    std::optional<std::string> record;  // folder for every frame and the sound
    // How long a recording's last screen stands, in milliseconds (default kHoldEndMs).
    std::optional<std::uint32_t> holdEndMs;
    bool replace = false;  // a --record folder that holds files may be replaced
    bool stats = false;    // print the frame and sound figures at the end
    const machine::ProcessorModel* cpu = &machine::DefaultProcessor();

    bool operator==(const HostOptions&) const = default;
};

struct ParsedOptions {
    HostOptions options;
    std::string error;  // empty when the command line is good
    bool ok() const { return error.empty(); }
};

// The arguments after the program name.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// What --help prints: a usage line and one line for each option.
std::string HelpText();

// What --version prints for `program` (the demo and the player tool share the version).
std::string VersionText(std::string_view program);

}  // namespace host
