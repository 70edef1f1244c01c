// The page the web host runs in: what the program's side calls to show a
// frame, play sound, print text and hand the page its turn. The page's
// script (site/zindelor-page.js) answers each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine/sound_output.h"
#include "platform/dos.h"

namespace web {

// Streams of text the page shows apart.
enum class TextStream : int { Out = 0, Err = 1, EndScreen = 2, Info = 3 };

void PageText(TextStream stream, std::string_view text);

// A 4-byte-per-pixel picture, rows top to bottom.
void PageFrame(const std::uint8_t* rgba, int width, int height, std::uint64_t number);

// The page's clock in milliseconds, as the page reads it.
double PageNow();

// Gives the page its turn for about `milliseconds`, or until the page's
// user does something: it draws, takes input, runs its timers, and then the
// program goes on where it was. A build without yielding
// (ZINDELOR_WEB_NO_YIELD) returns at once.
void PageSleep(double milliseconds);

// Sound queued for the page's audio and not yet played, in milliseconds.
double PageSoundQueued();
// Milliseconds from the page's audio taking a sample from its queue to its being heard.
double PageSoundDelay();
// The sound queued and not played yet is dropped.
void PageSoundDrop();
// The cards have fallen silent: what comes next is a new flow of sound.
void PageSoundPaused();
// The underruns the page's audio counted so far, and the silence they played.
std::uint64_t PageSoundUnderruns();
double PageSoundUnderrunSeconds();

// What the user did since the last call: one event at a time. JumpToOrder
// carries its order in PageInputArgument().
enum class PageInput : int {
    None = 0,
    EscDown = 1,
    EscUp = 2,
    Stop = 3,
    Pause = 4,
    PreviousOrder = 5,
    NextOrder = 6,
    VolumeUp = 7,
    VolumeDown = 8,
    JumpToOrder = 9,
};
PageInput PageTakeInput();
int PageInputArgument();
// The channels the page has muted (bit n for channel n + 1), and its volume in dB.
std::uint32_t PageMutedChannels();
double PageVolumeDb();

// The song that has loaded: its title, channels, order list (pattern
// numbers), playing time (`endless`: it does not come round again).
void PageSong(std::string_view title, int channels, const std::uint8_t* orders, int orderCount, double seconds,
              bool endless);
// The cells of the pattern that plays now, as the tool writes them
// ("C-2 01 A0F"), row by row and channel by channel, without separators.
void PagePattern(int pattern, std::string_view cells);

// Where the player is: order position, row, pattern, seconds played of all,
// each channel's level (0..64), paused, the volume in dB.
struct PageView {
    int order = 0;
    int row = 0;
    int pattern = 0;
    double elapsed = 0;
    double total = 0;
    const std::uint8_t* levels = nullptr;
    int channels = 0;
    bool paused = false;
    double volumeDb = 0;
};
void PageShow(const PageView& view);

// The sound cards' output, handed to the page's audio as it comes.
class PageSound final : public machine::SoundOutput {
public:
    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;
    std::uint64_t received() const { return received_; }

private:
    std::uint64_t received_ = 0;
};

class PageTerminal final : public platform::Terminal {
public:
    void out(std::string_view text) override { PageText(TextStream::Out, text); }
    void err(std::string_view text) override { PageText(TextStream::Err, text); }
};

}  // namespace web
