// The live view while the tool plays aloud in a wide terminal: the song's
// title and card, the position and time, and the pattern around the playing
// row, one column per channel (note, sample, effect) with a level meter from
// the voice's volume, the playing row highlighted. Composing the screen is a
// function of its inputs; the view then writes only the lines that changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace player {
struct Song;
}
namespace replay {
struct PlayState;
}

namespace play_tool {

// The narrowest terminal that gets the view.
constexpr int kViewMinColumns = 80;
constexpr int kViewMinRows = 8;
// Characters of one channel's column ("C-2 01 A0F") and the bar before it.
constexpr int kCellColumns = 10;
constexpr int kChannelColumns = kCellColumns + 1;
// The row numbers' column.
constexpr int kRowNumberColumns = 3;

struct ViewInput {
    const player::Song* song = nullptr;
    const replay::PlayState* play = nullptr;
    const std::uint8_t* pattern = nullptr;  // the playing pattern's unpacked cells, or null
    std::string card;
    double elapsed = 0;
    double total = 0;    // 0: no end
    std::string status;  // volume, muted channels, pause
    std::string keys;    // while not empty, shown on the status line instead
    std::uint32_t muted = 0;
};

// The channels that fit `columns`.
int ChannelsShown(int columns, int channels);

// "C-2 01 A0F" for a cell: note (--- for none), sample (.. for none), effect
// and parameter (... for none).
std::string CellText(std::uint8_t note, std::uint8_t sample, std::uint8_t effect, std::uint8_t parameter);

// A time as the status line and the view give it: "1:05.3".
std::string Clock(double seconds);

// The screen's lines, each with its colours, none wider than `columns`
// visible characters, `rows` lines in all.
std::vector<std::string> ComposeView(const ViewInput& input, int columns, int rows);

// The keys in a few words, for the status line: "1-0 mute" names as many
// channel keys as the module has channels.
std::string ViewKeysText(int channels);

// The lines without their colour sequences: what the terminal shows.
std::string VisibleText(const std::string& line);

// Writes the view to the terminal on standard error: switches to the
// terminal's alternate screen on the first frame and back (with the cursor)
// when it ends, and between the two writes only the lines that changed.
class PatternView {
public:
    PatternView() = default;
    ~PatternView();
    PatternView(const PatternView&) = delete;
    PatternView& operator=(const PatternView&) = delete;

    // The terminal's size, when standard error is a terminal at least
    // kViewMinColumns wide; false otherwise.
    static bool TerminalSize(int& columns, int& rows);

    void draw(const ViewInput& input);
    // Back to the normal screen; the next draw starts again.
    void leave();

private:
    bool shown_ = false;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::string> lines_;
};

}  // namespace play_tool
