#include "replay/trace.h"

#include <array>
#include <cstdio>

#include "replay/sequencer.h"
#include "replay/song_length.h"

namespace replay {
namespace {

struct FlagLetter {
    std::uint8_t bit;
    char letter;
};

// Fixed positions, so columns line up: Start, stop (X), position jump,
// pan, volume.
constexpr std::array<FlagLetter, 5> kFlagLetters = {{{VoiceFlagStart, 'S'},
                                                     {VoiceFlagStop, 'X'},
                                                     {VoiceFlagPosition, 'J'},
                                                     {VoiceFlagPan, 'P'},
                                                     {VoiceFlagVolume, 'V'}}};

std::size_t Append(char* out, std::size_t used, const char* format, auto... values) {
    if (used >= kTraceLineCapacity) {
        return used;
    }
    const int written = std::snprintf(out + used, kTraceLineCapacity - used, format, values...);
    if (written < 0) {
        return used;
    }
    return std::min(used + static_cast<std::size_t>(written), kTraceLineCapacity - 1);
}

}  // namespace

std::size_t FormatTraceLine(const player::Song& song, const PlayState& play, unsigned tickShown, char* out) {
    const SongState& state = play.song;
    std::size_t used = Append(out, 0, "%03u %02u %2u %2d %3d |", unsigned{state.orderPos}, unsigned{state.row},
                              tickShown, int{state.speed}, int{state.tempo});
    const unsigned voices = PlayChannels(song);
    for (unsigned n = 0; n < voices; ++n) {
        const VoiceState& voice = play.voices[n];
        char flags[kFlagLetters.size() + 1] = {};
        for (std::size_t i = 0; i < kFlagLetters.size(); ++i) {
            flags[i] = (voice.flags & kFlagLetters[i].bit) != 0 ? kFlagLetters[i].letter : '.';
        }
        used = Append(out, used, " %2u %5u %2u %2u %s |", unsigned{voice.sample}, unsigned{voice.period},
                      unsigned{voice.volume}, unsigned{voice.pan}, flags);
    }
    return used;
}

void WriteTraceHeading(const player::Song& song, std::ostream& out) {
    out << "#ord row tk sp bpm |";
    const unsigned voices = PlayChannels(song);
    for (unsigned n = 0; n < voices; ++n) {
        char column[32];
        std::snprintf(column, sizeof column, " v%-2u per   vl pn flags|", n);
        out << column;
    }
    out << '\n';
}

std::uint32_t TraceSong(const player::Song& song, storage::PatternStore& store, std::uint16_t mixRate,
                        TraceLimits limits, std::ostream& out) {
    PlayState play;
    ReplayContext context{song, store, play, mixRate, {TickTiming::Kind::SoftwareMixer, {}}};
    StartMusic(context, true);
    play.song.orderPos = limits.startOrder;
    play.song.pendingOrder = limits.startOrder;
    WriteTraceHeading(song, out);

    SongEndWatch watch;
    std::array<char, kTraceLineCapacity> line{};
    std::uint32_t rows = 0;
    std::uint32_t ticks = 0;
    while (ticks < limits.maxTicks) {
        const SongState before = play.song;
        const bool rowProcessed = SequencerTick(context);
        if (rowProcessed && limits.rows > 0 && rows == limits.rows) {
            break;
        }
        if (limits.rows == 0 && watch.RepeatsPlayedRow(before, play.song, rowProcessed)) {
            break;
        }
        rows += rowProcessed ? 1 : 0;
        // The tick counter has already moved on to the next tick, unless
        // speed 0 holds it.
        const unsigned tickShown = before.speed > 0 ? play.song.tick - 1U : play.song.tick;
        const std::size_t length = FormatTraceLine(song, play, tickShown, line.data());
        out.write(line.data(), static_cast<std::streamsize>(length));
        out << '\n';
        ticks += 1;
        for (VoiceState& voice : play.voices) {
            voice.flags = 0;
        }
        if (SongEndWatch::Frozen(play.song)) {
            break;
        }
    }
    return ticks;
}

}  // namespace replay
