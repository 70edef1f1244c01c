#include "options.h"

#include <charconv>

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

struct Setting {
    const char* name;
    const char* value;
    const char* help;
    bool (*apply)(const std::string& value, Options& options);
};

bool ParseCount(const std::string& text, std::uint32_t& out) {
    const char* end = text.data() + text.size();
    const auto [at, status] = std::from_chars(text.data(), end, out);
    return status == std::errc{} && at == end;
}

constexpr Setting kSettings[] = {
    {"--rows", "N", "with --trace: stop after N rows",
     [](const std::string& value, Options& options) { return ParseCount(value, options.rows); }},
    {"--wav", "OUT", "render the song headless into the WAV file OUT, as fast as the CPU allows",
     [](const std::string& value, Options& options) {
         options.wavPath = value;
         return !value.empty();
     }},
    {"--card", "KIND", "the sound card: sb, sbpro, sb16, gus or none (default: the card BLASTER or\n      ULTRASND describes, else the demo's default card)",
     [](const std::string& value, Options& options) {
         options.card = value;
         return !value.empty();
     }},
    {"--seconds", "N", "play N seconds instead of the song's playing time",
     [](const std::string& value, Options& options) { return ParseCount(value, options.seconds) && options.seconds > 0; }},
};

struct Flag {
    const char* name;
    const char* help;
    bool Options::*set;
};

constexpr Flag kFlags[] = {
    {"--stats", "at the end, print to stderr the sound's underruns and the longest and shortest\n"
                "      queue for the audio device (the player shows no frames)",
     &Options::stats},
};

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return true;
        }
        bool known = false;
        for (const CommandOption& command : kCommands) {
            if (arg != command.name) {
                continue;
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
            if (i + 1 >= args.size() || !setting.apply(args[i + 1], options)) {
                error = arg + " needs " + setting.value;
                return false;
            }
            ++i;
            known = true;
        }
        for (const Flag& flag : kFlags) {
            if (arg == flag.name) {
                options.*flag.set = true;
                known = true;
            }
        }
        if (!known && !IsOption(arg) && options.file.empty()) {
            options.file = arg;
            known = true;
        }
        if (!known) {
            error = "unknown argument " + arg;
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
    return true;
}

std::string UsageText() {
    std::string text =
        "usage: zindelor-play FILE [COMMAND] [SETTINGS]\n\n"
        "Plays FILE through the sound card, aloud with a live display of the position,\n"
        "or headless into a WAV file with --wav.\n\ncommands:\n";
    for (const CommandOption& command : kCommands) {
        text += "  " + std::string(command.name) + "\n      " + command.help + "\n";
    }
    text += "\nsettings:\n";
    for (const Setting& setting : kSettings) {
        text += "  " + std::string(setting.name) + " " + setting.value + "\n      " + setting.help + "\n";
    }
    for (const Flag& flag : kFlags) {
        text += "  " + std::string(flag.name) + "\n      " + flag.help + "\n";
    }
    text +=
        "\nCtrl-C or SIGTERM stops the playing, aloud or into the WAV file, which is\n"
        "finished up to there.\n\n"
        "exit codes: 0 played; 1 the module does not load; 2 a bad setting, no audio\n"
        "device or one that stops taking sound, or a WAV file that cannot be written;\n"
        "128 + the signal when stopped by one (130 for SIGINT, 143 for SIGTERM).\n";
    return text;
}

}  // namespace play_tool
