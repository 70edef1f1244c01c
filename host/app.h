// The zindelor executable: the command line, the virtual PC with the program
// on it, the window or the headless run, and what the run writes out.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace host {

// The exit code for a bad command line or an output that cannot be written.
inline constexpr int kHostError = 2;

// `args` without the program name; `environment` as "NAME=value" entries of
// the host, of which the program sees the sound card settings.
// Returns the program's exit code, or kHostError.
int RunHost(std::span<const std::string_view> args, platform::Terminal& terminal,
            const std::vector<std::string>& environment);

// As above, with standard output and error and the process environment.
int RunHost(int argc, char** argv);

}  // namespace host
