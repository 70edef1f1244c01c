/*
 * Terminal bytes become Key values here, and order jumps are worked out and written into the
 * replay state. KeyDecoder::feed splits its input into plain bytes and escape sequences and passes
 * them to PlainKey or ArrowKey, which report whether they knew them. For an order jump,
 * NeighbourOrder searches the order list without changing the song, and JumpToOrder then stores
 * the result as a pending jump. The decoder keeps no state between calls.
 */
#include "host/play/keys.h"

#include "player_state/replay_state.h"
#include "player_state/song.h"

namespace play_tool {
namespace {

constexpr char kEscape = '\x1b';
constexpr std::uint8_t kSkipEntry = 254;
constexpr std::uint8_t kEndEntry = 255;

bool Plays(const player::Song& song, unsigned order) {
    return order < song.header.songLength && song.orderList[order] != kSkipEntry && song.orderList[order] != kEndEntry;
}

// The last order the song plays: the one before an end entry, or the song's length.
unsigned SongEnd(const player::Song& song) {
    // The result is a count, one past the last order: entries 0, 1, 255 with a song length of 3
    // give 2, and an end entry at position 0 gives 0.
    unsigned end = 0;
    while (end < song.header.songLength && song.orderList[end] != kEndEntry) {
        ++end;
    }
    return end;
}

bool PlainKey(char c, Key& key) {
    switch (c) {
        case ' ':
            key = Key::Pause;
            return true;
        case 'n':
            key = Key::NextFile;
            return true;
        case 'p':
            key = Key::PreviousFile;
            return true;
        case 'q':
        case 'Q':
            key = Key::Quit;
            return true;
        case 'h':
        case '?':
            key = Key::Help;
            return true;
        default:
            break;
    }
    if (c >= '1' && c <= '9') {
        // '3' gives Channel1 + 2, which relies on the channel keys having consecutive values. '0'
        // needs its own case below, since '0' - '1' would be -1.
        key = static_cast<Key>(static_cast<int>(Key::Channel1) + (c - '1'));
        return true;
    }
    if (c == '0') {
        key = Key::Channel10;
        return true;
    }
    return false;
}

bool ArrowKey(char c, Key& key) {
    switch (c) {
        case 'A':
            key = Key::VolumeUp;
            return true;
        case 'B':
            key = Key::VolumeDown;
            return true;
        case 'C':
            key = Key::NextOrder;
            return true;
        case 'D':
            key = Key::PreviousOrder;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<Key> KeyDecoder::feed(std::string_view bytes) {
    std::vector<Key> keys;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        Key key{};
        if (c != kEscape) {
            if (PlainKey(c, key)) {
                keys.push_back(key);
            }
            ++i;
            continue;
        }
        if (i + 1 == bytes.size()) {
            keys.push_back(Key::Quit);
            ++i;
            continue;
        }
        const char introducer = bytes[i + 1];
        if (introducer != '[' && introducer != 'O') {
            // Esc and then another key pressed quickly: Esc quits anyway.
            keys.push_back(Key::Quit);
            ++i;
            continue;
        }
        // A control sequence: parameters, then one final byte from @ to ~.
        std::size_t end = i + 2;
        // Parameters move the final byte away from i + 2: Esc [ C is the right arrow, but in Esc [
        // 1 ; 5 C the scan stops at i + 5, so the sequence is swallowed whole and gives no key.
        while (end < bytes.size() && (bytes[end] < '@' || bytes[end] > '~')) {
            ++end;
        }
        if (end < bytes.size() && end == i + 2 && ArrowKey(bytes[end], key)) {
            keys.push_back(key);
        }
        i = end + 1;
    }
    return keys;
}

std::string KeyHelpText() {
    return "keys: space pause/resume, left/right previous/next order, up/down volume,\n"
           "      n/p next/previous file, 1..9 and 0 mute/unmute channels 1..10,\n"
           "      h or ? these keys, q or Esc quit\n";
}

std::uint8_t NeighbourOrder(const player::Song& song, std::uint8_t order, int direction) {
    const unsigned end = SongEnd(song);
    // Without this return, going back from order 0 would compute end - 1 and wrap below zero.
    if (end == 0) {
        return order;
    }
    unsigned at = order;
    // At most `end` steps are tried, so a list made of skip entries still ends the loop and leaves
    // the order unchanged. With end 4, going forward from 3 gives 0, or 1 if entry 0 is a skip.
    for (unsigned step = 0; step < end; ++step) {
        at = direction > 0 ? (at + 1 >= end ? 0 : at + 1) : (at == 0 ? end - 1 : at - 1);
        if (Plays(song, at)) {
            return static_cast<std::uint8_t>(at);
        }
    }
    return order;
}

void JumpToOrder(replay::PlayState& play, std::uint8_t order) {
    replay::SongState& song = play.song;
    song.pendingOrder = order;
    song.pendingRow = 0;
    song.jumpPending = 1;
    song.patternDelay = 0;
    // The row in progress ends: the next tick is the first of the new row.
    if (song.speed > 0) {
        song.tick = static_cast<std::uint8_t>(song.speed);
    }
}

}  // namespace play_tool
