#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <string_view>

#include "host/sound_cards.h"

namespace play_tool {
namespace {

struct CommandOption {
    const char* name;
    Command command;
    const char* help;
};

// Commands name the module file that follows them.
constexpr CommandOption kCommands[] = {
    {"--trace", Command::Trace, "print one line per tick: position, tempo and every song voice"},
    {"--info", Command::Info, "print the module's facts and how long the song plays"},
};

// Applies a setting's value; returns the reason it cannot, or empty.
using Apply = std::string (*)(const std::string& value, Options& options);

struct Setting {
    const char* name;
    const char* value;
    const char* help;
    Apply apply;
};

bool ParseCount(const std::string& text, std::uint32_t& out) {
    const char* end = text.data() + text.size();
    const auto [at, status] = std::from_chars(text.data(), end, out);
    return !text.empty() && status == std::errc{} && at == end;
}

std::string ApplySeconds(const std::string& value, Options& options) {
    double seconds = 0;
    const char* end = value.data() + value.size();
    const auto [at, status] = std::from_chars(value.data(), end, seconds, std::chars_format::fixed);
    if (value.empty() || status != std::errc{} || at != end || !std::isfinite(seconds)) {
        return "--seconds: '" + value + "' is not a number of seconds";
    }
    if (seconds <= 0 || seconds > kMaxSeconds) {
        return "--seconds: " + value + " is not more than 0 and at most 86400 (a day)";
    }
    options.seconds = seconds;
    return {};
}

constexpr Setting kSettings[] = {
    {"--rows", "N", "with --trace: stop after N rows",
     [](const std::string& value, Options& options) {
         return ParseCount(value, options.rows) ? std::string() : "--rows: '" + value + "' is not a number of rows";
     }},
    {"--wav", "OUT",
     "render the song headless into the WAV file OUT, as fast as the CPU allows;\n"
     "      - for standard output (the tool's text then goes to stderr)",
     [](const std::string& value, Options& options) {
         options.wavPath = value;
         return value.empty() ? std::string("--wav: the file name is empty") : std::string();
     }},
    {"--card", "KIND",
     "the sound card: sb, sbpro, sb16, gus or none (default: the card BLASTER or\n      ULTRASND describes, else the "
     "demo's default card)",
     [](const std::string& value, Options& options) {
         options.card = value;
         return host::ParseCardKind(value) ? std::string()
                                           : "--card: '" + value + "' is not one of sb, sbpro, sb16, gus, none";
     }},
    {"--seconds", "N", "play N seconds (a day at most) instead of the song's playing time", ApplySeconds},
};

struct Flag {
    const char* name;
    const char* help;
    bool Options::*set;
};

constexpr Flag kFlags[] = {
    {"--stats",
     "at the end, print to stderr the sound's underruns and the longest and shortest\n"
     "      queue for the audio device (the player shows no frames)",
     &Options::stats},
};

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

const char* CommandName(Command command) {
    for (const CommandOption& c : kCommands) {
        if (c.command == command) {
            return c.name;
        }
    }
    return "";
}

// Settings that a command does not use are refused rather than ignored.
std::string CheckCombination(const Options& options, const std::set<std::string_view>& given) {
    const bool printing = options.command == Command::Trace || options.command == Command::Info;
    if (given.contains("--rows") && options.command != Command::Trace) {
        return "--rows goes only with --trace";
    }
    for (const char* setting : {"--wav", "--seconds"}) {
        if (printing && given.contains(setting)) {
            return std::string(setting) + " cannot go with " + CommandName(options.command) + ", which plays nothing";
        }
    }
    if (given.contains("--wav") && options.card == "none") {
        return "--card none plays nothing: --wav needs a card";
    }
    return {};
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::set<std::string_view> given;
    auto once = [&](std::string_view name) {
        if (!given.insert(name).second) {
            error = std::string(name) + " is given more than once";
            return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return true;
        }
        if (arg == "--version") {
            options.command = Command::Version;
            return true;
        }
        bool known = false;
        for (const CommandOption& command : kCommands) {
            if (arg != command.name) {
                continue;
            }
            if (!once(command.name)) {
                return false;
            }
            if (options.command != Command::None) {
                error = "only one command at a time";
                return false;
            }
            options.command = command.command;
            // The module may follow the command or stand anywhere on its own.
            if (options.file.empty() && i + 1 < args.size() && !IsOption(args[i + 1])) {
                options.file = args[++i];
            }
            known = true;
        }
        for (const Setting& setting : kSettings) {
            if (arg != setting.name) {
                continue;
            }
            if (!once(setting.name)) {
                return false;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs " + setting.value;
                return false;
            }
            error = setting.apply(args[++i], options);
            if (!error.empty()) {
                return false;
            }
            known = true;
        }
        for (const Flag& flag : kFlags) {
            if (arg == flag.name) {
                if (!once(flag.name)) {
                    return false;
                }
                options.*flag.set = true;
                known = true;
            }
        }
        if (!known && !IsOption(arg) && options.file.empty()) {
            options.file = arg;
            known = true;
        }
        if (!known) {
            error = IsOption(arg) ? "unknown option " + arg : "one module file at a time: " + arg + " is a second";
            return false;
        }
    }
    if (options.file.empty()) {
        error = options.command == Command::None ? "no module file given" : "the command needs a module file";
        return false;
    }
    if (options.command == Command::None) {
        options.command = Command::Play;
    }
    error = CheckCombination(options, given);
    return error.empty();
}

std::string UsageText() {
    std::string text =
        "usage: zindelor-play FILE [COMMAND] [SETTINGS]\n\n"
        "Plays FILE through the sound card, aloud with a live display of the position,\n"
        "or headless into a WAV file with --wav.\n\ncommands:\n";
    for (const CommandOption& command : kCommands) {
        text += "  " + std::string(command.name) + "\n      " + command.help + "\n";
    }
    text += "  --version\n      print the program's name and version\n";
    text += "\nsettings:\n";
    for (const Setting& setting : kSettings) {
        text += "  " + std::string(setting.name) + " " + setting.value + "\n      " + setting.help + "\n";
    }
    for (const Flag& flag : kFlags) {
        text += "  " + std::string(flag.name) + "\n      " + flag.help + "\n";
    }
    text +=
        "\nEach option is given once; --rows goes only with --trace, --wav and --seconds\n"
        "only with playing.\n"
        "\nCtrl-C or SIGTERM stops the playing, aloud or into the WAV file, which is\n"
        "finished up to there. A WAV file takes its name only when it is whole: a run\n"
        "that fails leaves an old file of that name as it was.\n\n"
        "exit codes: 0 played; 1 the module does not load; 2 a bad setting, no audio\n"
        "device or one that stops taking sound, or a WAV file that cannot be written;\n"
        "128 + the signal when stopped by one (130 for SIGINT, 143 for SIGTERM).\n";
    return text;
}

}  // namespace play_tool
