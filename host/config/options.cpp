/*
 * Turns the command line into a HostOptions and writes the texts of --help and --version.
 * ParseOptions hands the table kOptions to ReadOptions, which finds the row of each option and
 * calls its function; that function checks the text, stores the result in the options and returns
 * an empty string, or returns the refusal that ends the reading. HelpText goes through the same
 * table, so a new row is both parsed and listed without further code. Rules that join two options
 * cannot sit in a row, since the options come in any order; ParseOptions checks them after the
 * whole line.
 */
#include "host/config/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "host/config/option_table.h"

namespace host {
namespace {

// The limits below also stand as plain text in the help of their options (0..640, 0..32768, 1..8),
// so a changed limit needs its help text changed too.
constexpr std::uint32_t kMaxMemoryKb = 640;
constexpr std::uint32_t kMaxExtraMemoryKb = 32768;
constexpr int kMaxScale = 8;
// Apart from this one, the columns are set with a bare resize, which cuts as well as pads: a card
// name must stay shorter than kCardNameColumn, or it loses letters or the space after it.
constexpr std::size_t kHelpColumn = 30;
constexpr std::size_t kProcessorColumn = 15;
constexpr std::size_t kCardNameColumn = 7;
constexpr std::size_t kCardColumn = 36;
constexpr std::string_view kVersion = "1.0";
constexpr std::uint32_t kMaxHoldEndSeconds = 3600;

using Values = OptionValues;
using OptionInfo = OptionRow<HostOptions>;

// Plain decimal digits only: no sign, no spaces, no base prefix.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t min, std::uint64_t max) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // An empty text is refused here, so the callers need no test of their own for '--seed=' or for
    // the gap in '3,,5'.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    // from_chars reports a number past 64 bits in ec and stops at the first character that is no
    // digit, so '12x' leaves ptr short of end and is refused rather than read as 12.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::string RangeError(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max) {
    return std::string(name) + ": '" + std::string(text) + "' is not a number from " + std::to_string(min) + " to " +
           std::to_string(max);
}

// Leaves target as it was when the text is refused. The cast to T is unchecked, so max must not
// exceed what T can hold.
template <typename T>
std::string SetNumber(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max, T& target) {
    const std::optional<std::uint64_t> value = ParseNumber(text, min, max);
    if (!value) {
        return RangeError(name, text, min, max);
    }
    target = static_cast<T>(*value);
    return {};
}

std::string SetPngFrames(HostOptions& o, Values v) {
    std::string_view list = v[0];
    while (true) {
        // Without a comma, find returns npos and substr takes the rest of the list, so the last
        // item goes through the same check; a trailing comma, as in '3,', leaves an empty item,
        // which is refused.
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::optional<std::uint64_t> frame = ParseNumber(item, 1, UINT64_MAX);
        if (!frame) {
            return "--png: '" + std::string(item) + "' is not a frame number (frames count from 1)";
        }
        o.pngFrames.push_back(*frame);
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    // '9,3,9' becomes 3, 9: ascending and without repeats, so that the list can be stepped through
    // once as frame numbers rise. unique drops only neighbours that are equal, so the sort must
    // come first.
    std::sort(o.pngFrames.begin(), o.pngFrames.end());
    o.pngFrames.erase(std::unique(o.pngFrames.begin(), o.pngFrames.end()), o.pngFrames.end());
    if (v[1].empty()) {
        return "--png: the directory must not be empty";
    }
    o.pngDir = std::string(v[1]);
    return {};
}

// Seconds with up to three decimals ("5", "2.5", "0.125"), as milliseconds.
std::string SetMilliseconds(std::string_view name, std::string_view text, std::uint32_t maxSeconds,
                            std::optional<std::uint32_t>& target) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const std::optional<std::uint64_t> seconds = ParseNumber(whole, 0, maxSeconds);
    // No point means no thousandths, which is a valid 0; a point with nothing after it, as in
    // '5.', is refused because the empty fraction is no number.
    std::optional<std::uint64_t> thousandths = 0;
    if (point != std::string_view::npos) {
        thousandths = fraction.size() <= 3 ? ParseNumber(fraction, 0, 999) : std::nullopt;
        // Scales by the digits written, leading zeros included: '2.5' gives 5, then 50, then 500,
        // so 2500 ms in all, while '0.05' reads 5 from two digits and gives 50 ms.
        for (std::size_t digits = fraction.size(); thousandths && digits < 3; ++digits) {
            *thousandths *= 10;
        }
    }
    // The whole seconds alone may reach maxSeconds, so the sum is checked again: with 3600
    // allowed, '3600.5' makes 3600500, above 3600000. The tests for a missing value come first, as
    // the sum reads both.
    const std::uint64_t limit = std::uint64_t{maxSeconds} * 1000;
    if (!seconds || !thousandths || *seconds * 1000 + *thousandths > limit) {
        return std::string(name) + ": '" + std::string(text) + "' is not a number of seconds from 0 to " +
               std::to_string(maxSeconds) + " (up to three decimals)";
    }
    target = static_cast<std::uint32_t>(*seconds * 1000 + *thousandths);
    return {};
}

std::string ProcessorNames() {
    std::string names;
    for (const machine::ProcessorModel& m : machine::Processors()) {
        names.append(names.empty() ? "" : ", ").append(m.name);
    }
    return names;
}

std::string SetProcessor(HostOptions& o, Values v) {
    // On an unknown name o.cpu is left null, and the refusal lists the names from the machine's
    // own table, so a processor added there appears here without a change.
    o.cpu = machine::FindProcessor(v[0]);
    return o.cpu != nullptr ? std::string() : "--cpu: '" + std::string(v[0]) + "' is not one of " + ProcessorNames();
}

std::string SetNonEmpty(std::string_view name, std::string_view text, std::string& target) {
    if (text.empty()) {
        return std::string(name) + ": the name must not be empty";
    }
    target = std::string(text);
    return {};
}

// Rows appear in --help in this order. The functions capture nothing, as a plain function pointer
// must hold them. For an optional field, emplace makes the value first and the setter fills it;
// the field stays set on a refusal, so the options count only when no error is returned.
const std::array kOptions = {
    OptionInfo{"--help", "", 0, "show these options and exit",
               [](HostOptions& o, Values) {
                   o.help = true;
                   return std::string();
               }},
    OptionInfo{"--version", "", 0, "print the program's name and version and exit",
               [](HostOptions& o, Values) {
                   o.version = true;
                   return std::string();
               }},
    OptionInfo{"--headless", "", 0, "no window, no audio device, no pacing: run as fast as possible",
               [](HostOptions& o, Values) {
                   o.headless = true;
                   return std::string();
               }},
    OptionInfo{"--frame-hashes", "FILE", 1, "write '<frame> <64-bit hash in hex>' for every frame to FILE",
               [](HostOptions& o, Values v) { return SetNonEmpty("--frame-hashes", v[0], o.frameHashes.emplace()); }},
    OptionInfo{"--png", "N[,N...] DIR", 2, "save those frames (counted from 1) as DIR/frame-NNNNNN.png", SetPngFrames},
    OptionInfo{"--press-esc-at", "N", 1, "press Esc at the start of frame N and hold it",
               [](HostOptions& o, Values v) {
                   return SetNumber("--press-esc-at", v[0], 1, UINT64_MAX, o.pressEscAt.emplace());
               }},
    OptionInfo{"--seed", "N", 1, "fix the time of day the program reads (hundredths of a second)",
               [](HostOptions& o, Values v) { return SetNumber("--seed", v[0], 0, UINT32_MAX, o.seed.emplace()); }},
    OptionInfo{"--dir", "DIR", 1,
               "the program's current directory, where it finds its module (default: . when it holds "
               "zorpa.dat, else the installed data folder)",
               [](HostOptions& o, Values v) {
                   o.dirGiven = true;
                   return SetNonEmpty("--dir", v[0], o.dir);
               }},
    OptionInfo{"--conventional-kb", "N", 1, "conventional memory for DOS blocks in KB, 0..640 (default 0: all free)",
               [](HostOptions& o, Values v) {
                   return SetNumber("--conventional-kb", v[0], 0, kMaxMemoryKb, o.conventionalKb.emplace());
               }},
    OptionInfo{
        "--heap-kb", "N", 1, "the program heap in KB, 0..640 (default 160)",
        [](HostOptions& o, Values v) { return SetNumber("--heap-kb", v[0], 0, kMaxMemoryKb, o.heapKb.emplace()); }},
    OptionInfo{
        "--ems-kb", "N", 1, "expanded memory in KB, 0..32768; 0 means no expanded-memory manager (default 4096)",
        [](HostOptions& o, Values v) { return SetNumber("--ems-kb", v[0], 0, kMaxExtraMemoryKb, o.emsKb.emplace()); }},
    OptionInfo{
        "--xms-kb", "N", 1, "extended memory in KB, 0..32768; 0 means no extended-memory driver (default 4096)",
        [](HostOptions& o, Values v) { return SetNumber("--xms-kb", v[0], 0, kMaxExtraMemoryKb, o.xmsKb.emplace()); }},
    OptionInfo{"--card", "KIND", 1, "the sound card: {cards} (default: see below)",
               [](HostOptions& o, Values v) {
                   o.card = ParseCardKind(v[0]);
                   return o.card ? std::string()
                                 : "--card: '" + std::string(v[0]) + "' is not one of " + CardNames(", ");
               }},
    OptionInfo{"--cpu", "NAME", 1, "the processor, which sets how long the computing takes (default 486dx2-66)",
               SetProcessor},
    OptionInfo{"--wav", "FILE", 1, "write the sound to FILE as WAV, at the card's own rate; - for standard output",
               [](HostOptions& o, Values v) { return SetNonEmpty("--wav", v[0], o.wav.emplace()); }},
    OptionInfo{"--record", "DIR|FILE", 1,
               "record the show: DIR/frame-NNNNNN.png and DIR/sound.wav, or FILE.mkv, .mp4 or .webm as video",
               [](HostOptions& o, Values v) { return SetNonEmpty("--record", v[0], o.record.emplace()); }},
    OptionInfo{
        "--hold-end", "SECONDS", 1, "how long a --record ends on the end screen, silent; 0 for one frame (default 5)",
        [](HostOptions& o, Values v) { return SetMilliseconds("--hold-end", v[0], kMaxHoldEndSeconds, o.holdEndMs); }},
    OptionInfo{"--replace", "", 0, "let --record DIR replace a folder that holds files (it is swapped at the end)",
               [](HostOptions& o, Values) {
                   o.replace = true;
                   return std::string();
               }},
    OptionInfo{"--stats", "", 0, "at the end, print the frames shown and late, the sound's underruns and queue range",
               [](HostOptions& o, Values) {
                   o.stats = true;
                   return std::string();
               }},
    OptionInfo{"--scale", "N", 1, "window size: N x 320 by N x 240 pixels, 1..8 (default 3)",
               [](HostOptions& o, Values v) { return SetNumber("--scale", v[0], 1, kMaxScale, o.scale); }},
};

// --card's kinds with the setting each writes, two to a line.
std::string CardLines() {
    std::string text;
    const std::span<const CardInfo> cards = Cards();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        std::string entry(cards[i].name);
        entry.resize(kCardNameColumn, ' ');
        entry += cards[i].variable.empty() ? std::string("no card, no setting")
                                           : std::string(cards[i].variable) + "=" + std::string(cards[i].value);
        // Even entries open a line and odd ones close it; the last closes its line in any case.
        // With five cards, entry 4 ('none') is even and last, so it gets a newline and no padding.
        const bool first = i % 2 == 0;
        const bool ends = !first || i + 1 == cards.size();
        if (!ends) {
            entry.resize(kCardColumn, ' ');
        }
        text.append(first ? "  " : "").append(entry).append(ends ? "\n" : "");
    }
    return text;
}

// The demo takes no arguments of its own.
std::string RefuseWord(HostOptions&, std::string_view word) {
    if (!word.starts_with("-")) {
        return "unexpected argument '" + std::string(word) + "'";
    }
    // '--foo=3' is named as '--foo', since ReadOptions looked up just that part; '-x=3' is not
    // split there and is shown whole.
    return "unknown option '" + std::string(word.starts_with("--") ? word.substr(0, word.find('=')) : word) + "'";
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> args) {
    ParsedOptions result;
    std::set<std::string_view> given;
    // The template argument is spelled out so that the array converts to the span ReadOptions
    // takes; deduction alone would not convert it.
    result.error = ReadOptions<HostOptions>(kOptions, RefuseWord, args, result.options, given);
    // holdEndMs is tested for being set, not for its value, so '--hold-end 0' without --record is
    // refused as well. Checked here, the two options may come in either order.
    if (result.ok() && result.options.holdEndMs && !result.options.record) {
        result.error = "--hold-end: only a --record ends on the held end screen";
    }
    return result;
}

std::string VersionText(std::string_view program) { return std::string(program) + " " + std::string(kVersion) + "\n"; }

std::string HelpText() {
    std::string text = "Usage: zindelor [options]\n\nOptions:\n";
    for (const OptionInfo& option : kOptions) {
        std::string left("  ");
        left.append(option.name);
        if (!option.valueNames.empty()) {
            left.append(" ").append(option.valueNames);
        }
        // At least two spaces part an option from its help even when its left side is longer than
        // the column: '  --seed N' has 10 characters and is padded to 30, while one of 35 would
        // get 37.
        left.resize(std::max<std::size_t>(left.size() + 2, kHelpColumn), ' ');
        text.append(left).append(WithCardNames(option.help)).append("\n");
    }
    text +=
        "\nSound card: the program finds its card through the BLASTER or ULTRASND setting\n"
        "of the environment, and the virtual PC carries the card each describes, where it\n"
        "says. With neither set it carries an UltraSound and sets ULTRASND to\n"
        "'240,1,1,11,5'. --card builds the card named instead, with its setting:\n";
    text += CardLines();
    text +=
        "\nProcessor: --cpu names the processor the program computes on. Its speed sets\n"
        "how long the Julia set takes, with the title on the screen, and whether a frame's\n"
        "drawing fits between two retraces:\n";
    for (const machine::ProcessorModel& m : machine::Processors()) {
        std::string line("  ");
        line.append(m.name);
        line.resize(kProcessorColumn, ' ');
        text.append(line).append(m.description).append("\n");
    }
    text +=
        "\nIn the window: Esc cuts the show short; Alt+Enter switches between the window\n"
        "and full screen. The picture keeps 4:3 at any window size, with black bars\n"
        "around it. The end screen stays up until a key is pressed (Shift, Ctrl, Alt\n"
        "and Alt+Enter do not count) or the window is closed.\n"
        "\nThe exit code is the program's own, or 2 for a bad command line or an output\n"
        "that could not be written.\n";
    return text;
}

}  // namespace host
