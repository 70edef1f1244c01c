// The keys of the player while it plays aloud: the bytes a terminal sends
// turned into keys, and what each key does to the playing song and to the
// output. Nothing here reads the terminal (see terminal_keys.h), so that
// byte sequences can be tried on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace player {
struct Song;
}
namespace replay {
struct PlayState;
}

namespace play_tool {

enum class Key : std::uint8_t {
    Pause,          // space
    PreviousOrder,  // left arrow
    NextOrder,      // right arrow
    VolumeUp,       // up arrow
    VolumeDown,     // down arrow
    NextFile,       // n
    PreviousFile,   // p
    Quit,           // q, Esc
    Help,           // h, ?
    Channel1,       // 1..9, 0: Channel1 + n - 1 (0 is channel 10)
    Channel10 = Channel1 + 9,
};

// Turns what one read from the terminal returned into keys. An escape
// sequence comes whole in one read (the terminal writes it at once), so an
// Esc that ends the bytes of a read is the Esc key itself. Bytes and
// sequences that are no key are dropped.
class KeyDecoder {
public:
    std::vector<Key> feed(std::string_view bytes);
};

// The keys in words, for `h` and --help.
std::string KeyHelpText();

// Volume steps of the up and down keys, and their bounds.
constexpr double kVolumeStepDb = 2.0;
constexpr double kMinVolumeDb = -60.0;
constexpr double kMaxVolumeDb = 30.0;

// The order the left and right keys go to from `order`: the next or the
// previous one that plays (skip entries stepped over, the end of the song
// going round to order 0 and back to the last order).
std::uint8_t NeighbourOrder(const player::Song& song, std::uint8_t order, int direction);

// Moves the song to row 0 of `order` as its own position jump does: the jump
// is taken over at the next tick, which starts the row at once; the
// channels' effect memories, the tempo and the pattern loop stay as they are.
void JumpToOrder(replay::PlayState& play, std::uint8_t order);

}  // namespace play_tool
