/*
 * Turns the song's and the replayer's state into coloured lines of text and keeps the terminal
 * showing them. ComposeView builds the whole screen from its arguments alone, through Line, which
 * counts the visible columns so that colour sequences take no room. PatternView::draw asks for the
 * terminal's size, composes the screen, compares it with the lines it wrote last and sends the
 * differences to standard error in one write. The first frame and a change of size drop the
 * remembered lines, so that everything is written again; leave gives the normal screen back.
 */
#include "host/play/pattern_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "player_state/replay_state.h"
#include "player_state/song.h"

namespace play_tool {

// Four characters with a leading zero hold the seconds: 65.3 gives 1 minute and 5.3 seconds,
// "1:05.3".
std::string Clock(double seconds) {
    char text[32];
    const auto minutes = static_cast<unsigned>(seconds / 60);
    std::snprintf(text, sizeof text, "%u:%04.1f", minutes, seconds - 60.0 * minutes);
    return text;
}

namespace {

// Colours as the end screen writes them: a foreground of 30..37 or, bright,
// 90..97, on a background of 40..47.
constexpr const char* kTitle = "\x1b[97;44m";
constexpr const char* kText = "\x1b[37;40m";
constexpr const char* kChannel = "\x1b[93;40m";
constexpr const char* kMutedChannel = "\x1b[90;40m";
constexpr const char* kMeter = "\x1b[92;40m";
constexpr const char* kRowNumber = "\x1b[90;40m";
constexpr const char* kNote = "\x1b[97;40m";
constexpr const char* kSample = "\x1b[96;40m";
constexpr const char* kEffect = "\x1b[95;40m";
constexpr const char* kEmpty = "\x1b[90;40m";
constexpr const char* kBar = "\x1b[34;40m";
// The playing row: the same colours on blue.
constexpr const char* kPlayingRowNumber = "\x1b[97;44m";
constexpr const char* kPlayingNote = "\x1b[97;44m";
constexpr const char* kPlayingSample = "\x1b[96;44m";
constexpr const char* kPlayingEffect = "\x1b[95;44m";
constexpr const char* kPlayingEmpty = "\x1b[37;44m";
constexpr const char* kPlayingBar = "\x1b[34;44m";
constexpr const char* kReset = "\x1b[0m";

constexpr std::string_view kFullBlock = "\u2588";
constexpr int kMaxVolume = 64;

// One line of the screen: text with colours, and how many columns it fills.
class Line {
public:
    // visible_ stays within width_: both ways of adding text cut it to the room left.
    explicit Line(int width) : width_(width) {}
    // UTF-8 text: each character fills one column, and the text is cut
    // between characters.
    void add(const char* colour, std::string_view text) {
        const int room = width_ - visible_;
        if (room <= 0 || text.empty()) {
            return;
        }
        text_ += colour;
        std::size_t take = 0;
        int columns = 0;
        while (take < text.size() && columns < room) {
            ++take;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along
            // without counting a column: an arrow is three bytes but one column.
            while (take < text.size() && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) {
                ++take;
            }
            ++columns;
        }
        text_.append(text.substr(0, take));
        visible_ += columns;
    }
    // A run of one many-byte character that fills one column each.
    void addRepeated(const char* colour, std::string_view character, int count) {
        count = std::min(count, width_ - visible_);
        if (count <= 0) {
            return;
        }
        text_ += colour;
        for (int i = 0; i < count; ++i) {
            text_.append(character);
        }
        visible_ += count;
    }
    // Fills the rest of the line in `colour` and ends it.
    std::string finish(const char* colour) {
        // The spaces also wipe what an earlier, longer text left on the screen, as draw does not
        // erase single lines.
        if (visible_ < width_) {
            text_ += colour;
            text_.append(static_cast<std::size_t>(width_ - visible_), ' ');
        }
        text_.append(kReset);
        return text_;
    }

private:
    int width_;
    int visible_ = 0;
    std::string text_;
};

// Ends at the first zero byte or the end of the field. Bytes outside printable ASCII become dots,
// so a title cannot send control sequences to the terminal and each byte fills one column.
std::string Title(const player::Song& song) {
    std::string title;
    for (const std::uint8_t c : song.header.title) {
        if (c == 0) {
            break;
        }
        title += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return title;
}

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// Cuts the text at fixed places, 0, 4 and 7, each part but the last with the space after it. This
// relies on CellText giving exactly ten characters; a change to its layout must be made here too.
void AddCell(Line& line, const player::PatternCell& cell, bool playing) {
    const std::string text = CellText(cell.note, cell.sample, cell.effect, cell.parameter);
    const char* empty = playing ? kPlayingEmpty : kEmpty;
    line.add(cell.note == player::kNoNote ? empty : (playing ? kPlayingNote : kNote),
             std::string_view(text).substr(0, 4));
    line.add(cell.sample == 0 ? empty : (playing ? kPlayingSample : kSample), std::string_view(text).substr(4, 3));
    line.add(cell.effect == player::kNoEffect ? empty : (playing ? kPlayingEffect : kEffect),
             std::string_view(text).substr(7, 3));
}

}  // namespace

// 80 columns hold (80 - 3) / 11 = 7 channels. At least one is shown even where it does not fit;
// Line then cuts it.
int ChannelsShown(int columns, int channels) {
    return std::clamp((columns - kRowNumberColumns) / kChannelColumns, 1, std::max(channels, 1));
}

std::string CellText(std::uint8_t note, std::uint8_t sample, std::uint8_t effect, std::uint8_t parameter) {
    char text[16];
    char noteText[4] = "---";
    const unsigned semitone = note & 0x0FU;
    const int octave = (note >> 4) - 2;
    // The high four bits hold the octave plus 2 and the low four the semitone: 0x40 is octave 2,
    // semitone 0, "C-2". Values outside the twelve semitones or octaves 0 to 9 stay "---", which
    // keeps the text three characters wide.
    if (note != player::kNoNote && semitone < 12 && octave >= 0 && octave <= 9) {
        std::snprintf(noteText, sizeof noteText, "%s%d", kNoteNames[semitone], octave);
    }
    char sampleText[4] = "..";
    if (sample != 0) {
        // The remainder keeps two digits, so sample 131 shows as 31.
        std::snprintf(sampleText, sizeof sampleText, "%02u", unsigned{sample} % 100);
    }
    char effectText[4] = "...";
    if (effect != player::kNoEffect) {
        std::snprintf(effectText, sizeof effectText, "%X%02X", unsigned{effect} & 0x0FU, unsigned{parameter});
    }
    std::snprintf(text, sizeof text, "%s %s %s", noteText, sampleText, effectText);
    return text;
}

std::string ViewKeysText(int channels) {
    // The tenth channel's key is 0, so ten or more channels give "1-0", four give "1-4" and one
    // gives "1".
    const int keys = std::clamp(channels, 1, 10);
    const std::string last = keys == 10 ? "0" : std::to_string(keys);
    return " space pause  \u2190\u2192 order  \u2191\u2193 volume  n/p file  " + (keys == 1 ? "1" : "1-" + last) +
           " mute  h keys  q quit";
}

// input.song and input.play must not be null; input.pattern may be, and leaves the pattern rows
// blank. Four heading lines come first, and the rows below them take the remaining height.
std::vector<std::string> ComposeView(const ViewInput& input, int columns, int rows) {
    const player::Song& song = *input.song;
    const replay::PlayState& play = *input.play;
    const replay::SongState& s = play.song;
    const int channels = std::max<int>(song.header.channelCount, 1);
    const int shown = ChannelsShown(columns, channels);
    std::vector<std::string> lines;

    Line title(columns);
    std::string heading = " ";
    heading.append(Title(song)).append("  (").append(input.card).append(")");
    title.add(kTitle, heading);
    lines.push_back(title.finish(kTitle));

    Line status(columns);
    char position[96];
    std::snprintf(position, sizeof position, " order %3u/%-3u row %2u  %s / %s", unsigned{s.orderPos},
                  unsigned{song.header.songLength}, unsigned{s.row}, Clock(input.elapsed).c_str(),
                  input.total > 0 ? Clock(input.total).c_str() : "-");
    // The keys' text replaces both the position and the status, but the note on hidden channels
    // below still follows it.
    if (!input.keys.empty()) {
        status.add(kText, input.keys);
    } else {
        status.add(kText, position);
        status.add(kText, input.status);
    }
    if (shown < channels) {
        std::string more = "  channels 1-";
        more.append(std::to_string(shown)).append(" of ").append(std::to_string(channels));
        status.add(kText, more);
    }
    lines.push_back(status.finish(kText));

    Line heads(columns);
    Line meters(columns);
    heads.add(kText, std::string(kRowNumberColumns, ' '));
    meters.add(kText, std::string(kRowNumberColumns, ' '));
    for (int n = 0; n < shown; ++n) {
        const bool muted = ((input.muted >> static_cast<unsigned>(n)) & 1U) != 0;
        char head[32];
        // Two columns for the number and eight for the mark make the ten of a cell, so the heads
        // stand above their channels.
        std::snprintf(head, sizeof head, "%2d%-8s", n + 1, muted ? " muted" : "");
        heads.add(kBar, " ");
        heads.add(muted ? kMutedChannel : kChannel, head);
        const replay::VoiceState& voice = play.voices[static_cast<std::size_t>(n)];
        const int volume = voice.sample == 0 || muted ? 0 : std::min<int>(voice.volume, kMaxVolume);
        // Rounds up, so that any volume above 0 lights at least one block: 1 gives 73 / 64 = 1, 32
        // gives 383 / 64 = 5 and 64 gives all 10.
        const int filled = (volume * kCellColumns + kMaxVolume - 1) / kMaxVolume;
        meters.add(kBar, " ");
        meters.addRepeated(kMeter, kFullBlock, filled);
        meters.add(kText, std::string(static_cast<std::size_t>(kCellColumns - filled), ' '));
    }
    lines.push_back(heads.finish(kText));
    lines.push_back(meters.finish(kText));

    const int patternRows = std::max(rows - static_cast<int>(lines.size()), 1);
    // The playing row keeps its place on the screen and the pattern moves past it. With 24 lines
    // there are 20 pattern rows, nine above it and ten below.
    const int above = (patternRows - 1) / 2;
    for (int i = 0; i < patternRows; ++i) {
        const int row = static_cast<int>(s.row) - above + i;
        const bool playing = row == static_cast<int>(s.row);
        Line line(columns);
        // Places before the first row or after the last are still written as blank lines, which
        // keeps the playing row where it is.
        if (row < 0 || row >= player::kRowsPerPattern || input.pattern == nullptr) {
            lines.push_back(line.finish(kText));
            continue;
        }
        char number[8];
        std::snprintf(number, sizeof number, "%02d ", row);
        line.add(playing ? kPlayingRowNumber : kRowNumber, number);
        for (int n = 0; n < shown; ++n) {
            line.add(playing ? kPlayingBar : kBar, "|");
            // Cells lie row by row, so the step from row to row is all the song's channels, not
            // just those shown: with 4 channels, row 5 and n = 2 give cell 22.
            const player::PatternCell cell = player::CellAt(
                input.pattern, static_cast<unsigned>(row) * static_cast<unsigned>(channels) + static_cast<unsigned>(n));
            AddCell(line, cell, playing);
        }
        lines.push_back(line.finish(playing ? kPlayingEmpty : kText));
    }
    // A terminal lower than the headings shows what fits.
    lines.resize(static_cast<std::size_t>(std::max(rows, 1)));
    return lines;
}

std::string VisibleText(const std::string& line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            // Skips to the sequence's closing m, which the outer loop then steps over. This fits
            // colour sequences; others end in a different letter.
            while (i < line.size() && line[i] != 'm') {
                ++i;
            }
            continue;
        }
        text += line[i];
    }
    return text;
}

namespace {
// Asks about standard error because the view is written there. On failure both arguments are left
// as they were.
bool QuerySize(int& columns, int& rows) {
    winsize size{};
    if (isatty(STDERR_FILENO) == 0 || ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}
}  // namespace

// The arguments are filled in even when the result is false because the terminal is too small.
bool PatternView::TerminalSize(int& columns, int& rows) {
    return QuerySize(columns, rows) && columns >= kViewMinColumns && rows >= kViewMinRows;
}

// Gives the terminal back if the view is still up when the object goes.
PatternView::~PatternView() { leave(); }

void PatternView::draw(const ViewInput& input) {
    int columns = 0;
    int rows = 0;
    // A terminal made smaller while the view is up gets what fits in it.
    if (!QuerySize(columns, rows) || columns < 1 || rows < 1) {
        // When no usable size is reported, the last one drawn serves, raised to the smallest the
        // view is made for.
        columns = std::max(columns_, kViewMinColumns);
        rows = std::max(rows_, kViewMinRows);
    }
    std::string out;
    if (!shown_) {
        // The alternate screen, the cursor hidden.
        out += "\x1b[?1049h\x1b[?25l\x1b[2J";
        shown_ = true;
        lines_.clear();
    }
    // A new size moves or cuts the lines, so the old screen is cleared and, with lines_ empty,
    // each line counts as changed.
    if (columns != columns_ || rows != rows_) {
        out += "\x1b[2J";
        lines_.clear();
        columns_ = columns;
        rows_ = rows;
    }
    const std::vector<std::string> lines = ComposeView(input, columns, rows);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < lines_.size() && lines_[i] == lines[i]) {
            continue;
        }
        // The terminal counts lines from 1, so the first goes to "1;1".
        out.append("\x1b[").append(std::to_string(i + 1)).append(";1H").append(lines[i]);
    }
    lines_ = lines;
    if (!out.empty()) {
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
}

// Can be called repeatedly: with no view up it writes nothing. Otherwise it resets the colours,
// shows the cursor and leaves the alternate screen.
void PatternView::leave() {
    if (!shown_) {
        return;
    }
    std::fputs("\x1b[0m\x1b[?25h\x1b[?1049l", stderr);
    std::fflush(stderr);
    shown_ = false;
    lines_.clear();
}

}  // namespace play_tool
