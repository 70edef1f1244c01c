// The tool's sound runs on the song's clock: it starts where the song's first
// tick is heard and lasts exactly the time asked for, in the card's frames.
//
// Before the music starts the virtual PC loads the module, starts the card
// and uploads the samples; that time passes on the card's output as silence,
// and none of it is the song's. Each card also hears a tick later than the
// replayer runs it: the UltraSound takes a tick's voice changes at the next
// tick's interrupt, and the Sound Blaster mixes a block ahead of the one its
// DSP plays. A Sound Blaster in single-cycle mode also makes no frames while
// its block-end interrupt sets up the next block, so its output falls a little
// behind virtual time with every block: counting virtual time would end the
// sound short of the song. Length is therefore counted in frames.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/sound_output.h"

namespace platform {
class Pc;
}
namespace player {
struct Player;
struct Song;
}  // namespace player
namespace storage {
struct PatternStore;
}

namespace play_tool {

// Between the cards and the tool's output (a WAV or the audio device): drops
// what the cards play before the song's first frame, then lets through
// exactly the length asked for, and nothing after.
class SongSound final : public machine::SoundOutput {
public:
    explicit SongSound(machine::SoundOutput& sink) : sink_(sink) {}

    // The length to let through; set before the song starts.
    void setLength(double seconds) { seconds_ = seconds; }

    void play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) override;

    // Frames the cards have played so far, heard or not.
    std::uint64_t received() const { return received_; }
    // The song is heard from frame `frame` of what the cards play.
    void startAt(std::uint64_t frame) { start_ = frame; }
    bool started() const { return start_.has_value(); }
    // Frames heard so far, and how many the length asked for comes to (0
    // until the first frame heard gives the rate).
    std::uint64_t passed() const { return passed_; }
    std::uint64_t target() const { return target_; }
    bool complete() const { return rate_ != 0 && passed_ >= target_; }
    // The time heard so far, and the whole length asked for.
    double passedSeconds() const;
    double seconds() const { return seconds_; }
    // Silence for whatever the cards did not play of the length (a card that
    // fell silent, or none at all), at their rate or `fallbackRate`.
    void padToLength(std::uint32_t fallbackRate);

private:
    void pass(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate);

    machine::SoundOutput& sink_;
    double seconds_ = 0;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> start_;
    std::uint64_t passed_ = 0;
    std::uint64_t target_ = 0;
    std::uint32_t rate_ = 0;
    int channels_ = 0;
};

// Runs the virtual PC from the instant the music has started until it is
// known where on the cards' output the song's first tick is heard, and tells
// `sound`. On a PC without a card the song starts at once.
void FindSongStart(platform::Pc& pc, player::Player& player, SongSound& sound);

// The row (order and row) the song last played before `seconds` are up, as
// the replayer alone runs it; nullopt past `tickLimit` ticks.
struct SongPosition {
    std::uint8_t order = 0;
    std::uint8_t row = 0;
};
std::optional<SongPosition> PositionAtEnd(const player::Song& song, storage::PatternStore& store, double seconds,
                                          std::uint32_t tickLimit = 2000000);

}  // namespace play_tool
