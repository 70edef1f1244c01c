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
};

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
            if (i + 1 >= args.size()) {
                error = arg + " needs a module file";
                return false;
            }
            options.command = command.command;
            options.file = args[++i];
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
        if (!known) {
            error = "unknown argument " + arg;
            return false;
        }
    }
    if (options.command == Command::None) {
        error = "no command given";
        return false;
    }
    return true;
}

std::string UsageText() {
    std::string text = "usage: zindelor-play COMMAND FILE [SETTINGS]\n\ncommands:\n";
    for (const CommandOption& command : kCommands) {
        text += "  " + std::string(command.name) + " FILE\n      " + command.help + "\n";
    }
    text += "\nsettings:\n";
    for (const Setting& setting : kSettings) {
        text += "  " + std::string(setting.name) + " " + setting.value + "\n      " + setting.help + "\n";
    }
    return text;
}

}  // namespace play_tool
