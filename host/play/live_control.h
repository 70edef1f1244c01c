// The keys at work while the tool plays aloud: each key read from the
// terminal acts on the playing song (order jumps), on the output (volume,
// channel muting on the card's output side, pause) or on the playing as a
// whole (next or previous file, quit).
#pragma once

#include <cstdint>

#include "host/play/keys.h"
#include "host/play/terminal_keys.h"

namespace machine {
class Machine;
}
namespace player {
struct Player;
}

namespace play_tool {

class OutputStage;

// What the keys ask of the playing loop beyond the song and the output.
enum class KeyRequest : std::uint8_t { None, NextFile, PreviousFile, Quit };

// Mutes the channels of `mask` (bit n for channel n + 1) on the card's
// output side: the UltraSound drops those voices from its output, the Sound
// Blaster back end's mixer leaves them out of the mix. The song's state does
// not change.
void MuteChannels(machine::Machine& machine, player::Player& player, std::uint32_t mask);

// Sets the gain of --gain and the volume keys: on the UltraSound inside the
// card, on the sum of its voices before its output saturates (so that a
// lower gain gives room to what the card's mix clipped), on the Sound
// Blaster on the output stage, after the program's own mix.
void SetGain(machine::Machine& machine, const player::Player& player, OutputStage& output, double db);

class LiveControl {
public:
    LiveControl(OutputStage& output, double gainDb, std::uint32_t mutedChannels)
        : output_(output), volumeDb_(gainDb), muted_(mutedChannels) {}

    // Whether keys are read at all (standard input is a terminal).
    bool active() const { return terminal_.active(); }
    // Reads the keys typed since the last call and acts on them.
    void poll(machine::Machine& machine, player::Player& player);
    // Acts on one key (for poll, and for tests without a terminal).
    void press(Key key, machine::Machine& machine, player::Player& player);

    bool paused() const { return paused_; }
    double volumeDb() const { return volumeDb_; }
    std::uint32_t muted() const { return muted_; }
    // Taken once: the request is cleared when read.
    KeyRequest takeRequest() {
        const KeyRequest request = request_;
        request_ = KeyRequest::None;
        return request;
    }
    // A key asked for its help text, or the mute or volume changed: the
    // live line shows it once.
    bool takeHelp() {
        const bool help = help_;
        help_ = false;
        return help;
    }

private:
    RawTerminal terminal_;
    KeyDecoder decoder_;
    OutputStage& output_;
    double volumeDb_;
    std::uint32_t muted_;
    bool paused_ = false;
    bool help_ = false;
    std::uint8_t keyedOrder_ = 0;  // where the last order key sent the song
    KeyRequest request_ = KeyRequest::None;
};

}  // namespace play_tool
