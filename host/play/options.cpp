/*
 * Command-line words become a filled Options value or one message saying why they were refused.
 * Constant tables tie each option name to a function that reads and stores its value; kOptions
 * joins them for host::ReadOptions, and UsageText prints the commands and settings from the same
 * rows. ParseOptions runs the reading, gathers the module files, settles the command and then has
 * CheckCombination look for options that conflict. In the reading functions an empty string means
 * success, and any other text is the error.
 */
#include "host/play/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>
#include <span>
#include <string_view>

#include "host/config/option_table.h"
#include "host/config/sound_cards.h"
#include "host/play/keys.h"

namespace play_tool {
namespace {

using Row = host::OptionRow<Options>;

// A setting's value, as the setting's own reading takes it.
template <std::string (*Read)(const std::string& value, Options& options)>
std::string Value(Options& options, host::OptionValues values) {
    // Taking the reading function as a template argument gives each setting its own plain function
    // to put in the table. The rows that use this declare one value, which is the values[0] read
    // here.
    return Read(std::string(values[0]), options);
}

template <bool Options::*Field>
std::string Flag(Options& options, host::OptionValues) {
    // The field is a template argument too, so one template serves each on/off setting; such rows
    // declare no value.
    options.*Field = true;
    return {};
}

template <Command Which>
std::string Run(Options& options, host::OptionValues) {
    // --help and --version end the command line, whatever came before them.
    if (options.command != Command::None && Which != Command::Help && Which != Command::Version) {
        return "only one command at a time";
    }
    options.command = Which;
    return {};
}

// A decimal number without exponent, as from_chars with chars_format::fixed
// reads it; the web build's C++ library has no from_chars for doubles.
std::from_chars_result FromCharsFixed(const char* first, const char* last, double& out) {
#if defined(__EMSCRIPTEN__)
    // One leading minus is stepped over; a plus sign is not accepted, just as from_chars refuses
    // it.
    const char* at = first + (first != last && *first == '-' ? 1 : 0);
    const char* digits = at;
    // A dot is taken only if there is none between `digits` and `at`. For "1.2.3" the scan stops
    // at the second dot, and ParseDecimal then refuses the text because the end was not reached.
    while (at != last && ((*at >= '0' && *at <= '9') || (*at == '.' && std::find(digits, at, '.') == at))) {
        ++at;
    }
    // No digits at all, or a lone dot, is not a number; returning `first` shows that nothing was
    // read.
    if (at == digits || (at - digits == 1 && *digits == '.')) {
        return {first, std::errc::invalid_argument};
    }
    // strtod needs a terminated string, and the copy also keeps it from reading on into an
    // exponent the scan did not accept.
    out = std::strtod(std::string(first, at).c_str(), nullptr);
    return {at, std::errc{}};
#else
    return std::from_chars(first, last, out, std::chars_format::fixed);
#endif
}

bool ParseCount(const std::string& text, std::uint32_t& out) {
    const char* end = text.data() + text.size();
    const auto [at, status] = std::from_chars(text.data(), end, out);
    // The whole text must be used up: "12x" stops at the x and fails, as do a minus sign and a
    // number too large for 32 bits. `out` may already hold 12 when "12x" is refused, so its value
    // counts only on success.
    return !text.empty() && status == std::errc{} && at == end;
}

bool ParseDecimal(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto [at, status] = FromCharsFixed(text.data(), end, out);
    // from_chars also reads "inf" and "nan", which the finite test turns away before callers
    // compare the value with their ranges.
    return !text.empty() && status == std::errc{} && at == end && std::isfinite(out);
}

std::string ApplySeconds(const std::string& value, Options& options) {
    double seconds = 0;
    if (!ParseDecimal(value, seconds)) {
        return "--seconds: '" + value + "' is not a number of seconds";
    }
    // Zero is refused here, unlike in --fade, where 0 seconds means no fade.
    if (seconds <= 0 || seconds > kMaxSeconds) {
        return "--seconds: " + value + " is not more than 0 and at most 86400 (a day)";
    }
    options.seconds = seconds;
    return {};
}

std::string ApplyRepeat(const std::string& value, Options& options) {
    int repeat = 0;
    const char* end = value.data() + value.size();
    const auto [at, status] = std::from_chars(value.data(), end, repeat);
    // Reading into a signed int is what lets -1 through; ParseCount would refuse the minus sign.
    if (value.empty() || status != std::errc{} || at != end || repeat < -1 || repeat > 1000) {
        return "--repeat: '" + value + "' is not -1 (for ever) or a count from 0 to 1000";
    }
    options.repeat = repeat;
    return {};
}

std::string ApplyStart(const std::string& value, Options& options) {
    std::uint32_t order = 0;
    if (!ParseCount(value, order) || order > 127) {
        return "--start: '" + value + "' is not an order position from 0 to 127";
    }
    // The check above keeps the order at 127 or less, so the narrowing cast loses nothing.
    options.startOrder = static_cast<std::uint8_t>(order);
    return {};
}

std::string ApplyFade(const std::string& value, Options& options) {
    double seconds = 0;
    if (!ParseDecimal(value, seconds) || seconds < 0 || seconds > 60) {
        return "--fade: '" + value + "' is not a number of seconds from 0 to 60";
    }
    options.fade = seconds;
    return {};
}

std::string ApplyGain(const std::string& value, Options& options) {
    double db = 0;
    if (!ParseDecimal(value, db) || db < kMinGainDb || db > kMaxGainDb) {
        return "--gain: '" + value + "' is not a number of decibels from -60 to 30";
    }
    options.gainDb = db;
    return {};
}

std::string ApplyMute(const std::string& value, Options& options) {
    // ParseChannelList writes the mask only when the whole list is good, so a refused list leaves
    // the option as it was.
    return ParseChannelList(value, options.mutedChannels)
               ? std::string()
               : "--mute: '" + value + "' is not a list of channels from 1 to 32 (as 1,3,5-8)";
}

std::string ApplySolo(const std::string& value, Options& options) {
    return ParseChannelList(value, options.soloChannels)
               ? std::string()
               : "--solo: '" + value + "' is not a list of channels from 1 to 32 (as 1,3,5-8)";
}

std::string ApplyJobs(const std::string& value, Options& options) {
    std::uint32_t jobs = 0;
    if (!ParseCount(value, jobs) || jobs < 1 || jobs > kMaxJobs) {
        return "--jobs: '" + value + "' is not a count of files from 1 to 256";
    }
    options.jobs = jobs;
    return {};
}

// Commands name the module file; it may follow them or stand anywhere.
constexpr Row kCommands[] = {
    {"--trace", "", 0, "print one line per tick: position, tempo and every song voice", Run<Command::Trace>},
    {"--info", "", 0, "print the module's facts and how long the song plays", Run<Command::Info>},
    {"--version", "", 0, "print the program's name and version", Run<Command::Version>, true},
};

// The order of the rows is the order in which --help prints them. A new row needs no other
// registration, because kOptions takes its size from the tables; only rules about combinations
// have to be added to CheckCombination. The {cards} mark in a help text is filled in by
// host::WithCardNames when UsageText prints it.
constexpr Row kSettings[] = {
    {"--rows", "N", 1, "with --trace: stop after N rows", Value<[](const std::string& value, Options& options) {
         return ParseCount(value, options.rows) ? std::string() : "--rows: '" + value + "' is not a number of rows";
     }>},
    {"--wav", "OUT", 1,
     "render the song headless into the WAV file OUT, as fast as the CPU allows;\n"
     "      - for standard output (the tool's text then goes to stderr); a folder for\n"
     "      one NAME.wav in it for each module file NAME.ext (several files need one)",
     Value<[](const std::string& value, Options& options) {
         // An empty path has to be an error, because CheckCombination takes an empty wavPath to
         // mean playing aloud.
         options.wavPath = value;
         return value.empty() ? std::string("--wav: the file name is empty") : std::string();
     }>},
    {"--card", "KIND", 1,
     "the sound card: {cards} (default: the card BLASTER or\n      ULTRASND describes, else the "
     "demo's default card)",
     Value<[](const std::string& value, Options& options) {
         // The card is stored as the word that was typed; the call to ParseCardKind only tests
         // that it names a card.
         options.card = value;
         return host::ParseCardKind(value) ? std::string()
                                           : "--card: '" + value + "' is not one of " + host::CardNames(", ");
     }>},
    {"--seconds", "N", 1, "play N seconds (a day at most) instead of the song's playing time", Value<ApplySeconds>},
    {"--repeat", "N", 1,
     "play the song N more times through its own loop point (0: once, the default;\n"
     "      -1: for ever, only when playing aloud)",
     Value<ApplyRepeat>},
    {"--start", "ORDER", 1, "start at that order position, row 0 (also for --trace)", Value<ApplyStart>},
    {"--fade", "SECONDS", 1,
     "fade out over the last SECONDS (at most 60); default 0 for --wav, and when\n"
     "      playing aloud 2 when --seconds or --repeat cuts the song, else 0",
     Value<ApplyFade>},
    {"--gain", "DB", 1,
     "the gain in decibels, -60 to 30 (default 0): on the UltraSound on the sum of\n"
     "      its voices, before the card saturates; the samples that come out at full\n"
     "      scale are counted and reported at the end, with what clipped them",
     Value<ApplyGain>},
    {"--mute", "LIST", 1, "mute the channels of LIST (as 1,3,5-8), on the output side of the card", Value<ApplyMute>},
    {"--solo", "LIST", 1, "mute every channel but those of LIST", Value<ApplySolo>},
    {"--jobs", "N", 1,
     "with --wav FOLDER and several files: render N files side by side (default:\n"
     "      one per processor core); the files and the text are those of one at a time",
     Value<ApplyJobs>},
    {"--stats", "", 0,
     "at the end, print to stderr the sound's underruns and the longest and shortest\n"
     "      queue for the audio device (the player shows no frames)",
     Flag<&Options::stats>},
    {"--shuffle", "", 0, "play the files in a random order (only when playing aloud)", Flag<&Options::shuffle>},
    {"--quiet", "", 0,
     "aloud in a terminal of 80 columns or more: the single live line instead of\n"
     "      the live view of the pattern",
     Flag<&Options::quiet>},
};

// The table the command line is read by: the commands and settings as --help
// lists them, and --help itself.
constexpr Row kHelp[] = {{"--help", "", 0, "", Run<Command::Help>, true}, {"-h", "", 0, "", Run<Command::Help>, true}};
// The tables are joined while compiling, and the array's size is the sum of theirs, so the copies
// fill it exactly.
constexpr auto kOptions = [] {
    std::array<Row, std::size(kHelp) + std::size(kCommands) + std::size(kSettings)> rows{};
    auto at = std::copy(std::begin(kHelp), std::end(kHelp), rows.begin());
    at = std::copy(std::begin(kCommands), std::end(kCommands), at);
    std::copy(std::begin(kSettings), std::end(kSettings), at);
    return rows;
}();

// A lone "-" is not an option: the length test lets it through as an ordinary word.
bool IsOption(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Any other word is a module file.
std::string TakeFile(Options& options, std::string_view word) {
    // The first word that is no option goes into `file` and later ones into `files`. For "a.mod
    // b.mod" that leaves a.mod in `file` and b.mod in `files`, until ParseOptions puts the first
    // one in front.
    if (IsOption(word)) {
        return "unknown option " + std::string(word);
    }
    (options.file.empty() ? options.file : options.files.emplace_back()) = std::string(word);
    return {};
}

// Any command other than Trace comes out as --info, so this may be called only for those two;
// CheckCombination does so only when `printing` is true.
std::string_view CommandName(Command command) { return command == Command::Trace ? "--trace" : "--info"; }

// Settings that a command does not use are refused rather than ignored.
std::string CheckCombination(const Options& options, const std::set<std::string_view>& given) {
    // ParseOptions has already turned a missing command into Play. `given` holds the options that
    // were written, so "--info --fade 0" is refused even though 0 may equal the default. The first
    // conflict found is the one reported.
    const bool printing = options.command == Command::Trace || options.command == Command::Info;
    if (given.contains("--rows") && options.command != Command::Trace) {
        return "--rows goes only with --trace";
    }
    for (const char* setting :
         {"--wav", "--seconds", "--repeat", "--fade", "--gain", "--mute", "--solo", "--shuffle", "--quiet", "--jobs"}) {
        if (printing && given.contains(setting)) {
            return std::string(setting) + " cannot go with " + std::string(CommandName(options.command)) +
                   ", which plays nothing";
        }
    }
    if (given.contains("--start") && options.command == Command::Info) {
        return "--start cannot go with --info, whose playing time starts at order 0";
    }
    if (given.contains("--jobs") && !printing && options.wavPath.empty()) {
        return "--jobs goes only with --wav: the files play aloud one at a time";
    }
    if (given.contains("--wav") && options.card == "none") {
        return "--card none plays nothing: --wav needs a card";
    }
    if (printing && options.files.size() > 1) {
        // `files` has the first module at index 0 by now, so index 1 is the surplus one.
        return std::string(CommandName(options.command)) + " takes one module file: " + options.files[1] +
               " is a second";
    }
    if (given.contains("--seconds") && given.contains("--repeat")) {
        return "--seconds and --repeat both set how long the song plays: give one";
    }
    if (given.contains("--mute") && given.contains("--solo")) {
        return "--mute and --solo cannot go together";
    }
    if (!options.wavPath.empty()) {
        // ApplyRepeat lets no negative number through but -1, so this test means exactly "for
        // ever".
        if (options.repeat < 0) {
            return "--repeat -1 plays for ever: it cannot go with --wav";
        }
        if (options.shuffle) {
            return "--shuffle goes only with playing aloud: --wav writes one file for each module";
        }
        if (options.files.size() > 1 && options.wavPath == "-") {
            return "--wav -: several files cannot go to standard output; give a folder";
        }
    }
    return {};
}

}  // namespace

bool ParseChannelList(const std::string& text, std::uint32_t& mask) {
    std::uint32_t bits = 0;
    std::size_t at = 0;
    // The loop also runs when `at` equals the size, so an empty text or a trailing comma, as in
    // "1,", yields an empty item, which ParseCount refuses. After the last item `at` is size + 1
    // and the loop ends.
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        // A single number is a range of one: the comma expression copies `first` into `last` and
        // yields true. "5-8" is split at its dash and gives 5 and 8.
        const bool ok = dash == std::string::npos
                            ? ParseCount(item, first) && (last = first, true)
                            : ParseCount(item.substr(0, dash), first) && ParseCount(item.substr(dash + 1), last);
        // These bounds keep the shift below between 0 and 31, within the 32 bits of the mask. A
        // reversed range such as "8-5" is an error, not an empty range.
        if (!ok || first < 1 || last > 32 || first > last) {
            return false;
        }
        for (std::uint32_t n = first; n <= last; ++n) {
            // Channel n has bit n - 1, so "1,3,5-8" gives 0x01 + 0x04 + 0xF0 = 0xF5; a channel
            // named twice sets the same bit again.
            bits |= 1U << (n - 1);
        }
        at = comma + 1;
    }
    mask = bits;
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    // The words are views into `args`, which must stay unchanged while they are read.
    const std::vector<std::string_view> words(args.begin(), args.end());
    std::set<std::string_view> given;
    error = host::ReadOptions<Options>(kOptions, TakeFile, words, options, given);
    if (!error.empty()) {
        return false;
    }
    // Help and version need no module file, so they return before the file and combination checks.
    if (options.command == Command::Help || options.command == Command::Version) {
        return true;
    }
    if (!options.file.empty()) {
        // From here on `files` lists the modules in the order typed, and `file` still names the
        // first. CheckCombination relies on this when it counts them.
        options.files.insert(options.files.begin(), options.file);
    }
    if (options.file.empty()) {
        // The command is still None here if none was given, which decides the wording; Play is
        // filled in only after this test.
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
        "usage: zindelor-play FILE... [COMMAND] [SETTINGS]\n\n"
        "Plays each FILE in turn through the sound card, aloud with a live display of\n"
        "the position, or headless into a WAV file with --wav.\n\ncommands:\n";
    // Each row prints its name and value name on one line and its help text on the next, indented
    // by six spaces; further lines of a help text carry that indent themselves.
    const auto list = [&](std::span<const Row> rows) {
        for (const Row& row : rows) {
            text.append("  ").append(row.name);
            if (!row.valueNames.empty()) {
                text.append(" ").append(row.valueNames);
            }
            text.append("\n      ").append(host::WithCardNames(row.help)).append("\n");
        }
    };
    list(kCommands);
    text += "\nsettings:\n";
    list(kSettings);
    text +=
        "\nEach option is given once; --rows goes only with --trace, --wav, --seconds,\n"
        "--repeat, --fade, --gain, --mute, --solo and --shuffle only with playing,\n"
        "--jobs only with --wav, "
        "--start with playing or --trace.\n"
        "\nWhile playing aloud in a terminal:\n" +
        KeyHelpText() +
        "\nCtrl-C or SIGTERM stops the playing, aloud or into the WAV file, which is\n"
        "finished up to there. A WAV file takes its name only when it is whole: a run\n"
        "that fails leaves an old file of that name as it was.\n\n"
        "exit codes: 0 played; 1 a module does not load (the others still play);\n"
        "2 a bad setting, no audio device or one that stops taking sound, or a WAV\n"
        "file that cannot be written; "
        "128 + the signal when stopped by one (130 for\n"
        "SIGINT, 143 for SIGTERM).\n";
    return text;
}

}  // namespace play_tool
