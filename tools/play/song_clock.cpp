#include "song_clock.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/sound_cards.h"
#include "machine/sb_dsp.h"
#include "platform/pc.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "player_state/sb_state.h"
#include "replay/context.h"
#include "replay/sequencer.h"

namespace play_tool {

namespace {

using machine::Nanoseconds;

// Steps of virtual time while the start is looked for: finer than a frame on
// the UltraSound (22.7 us at its fastest rate), so that the frame a tick
// lands on is known to within one; the Sound Blaster's blocks are found
// through its state, where a coarser step does.
constexpr Nanoseconds kUltraSoundStep = 10000;
constexpr Nanoseconds kBlasterStep = 100000;
// Two ticks at the slowest tempo and two of the Sound Blaster's blocks at
// its slowest rate fit well inside this; past it the song starts where it is.
constexpr Nanoseconds kStartSearchLimit = 1000000000;

constexpr std::size_t kPadFrames = 1024;
constexpr double kTickStartTolerance = 1e-6;

// Steps the PC until `done` says so or the search's time is up; false then.
template <typename Done>
bool RunUntil(platform::Pc& pc, Nanoseconds step, Done done) {
    for (Nanoseconds waited = 0; waited < kStartSearchLimit; waited += step) {
        pc.machine.wait(step);
        host::FlushSound(pc.machine);
        if (done()) {
            return true;
        }
    }
    return false;
}

// The UltraSound's timer interrupt counts a tick down; when it runs out the
// tick's length is added back. The interrupt first hands the voices what the
// last tick decided, then runs the next tick: the first tick is heard at the
// second tick's interrupt, on the frame due at that instant.
bool FindUltraSoundStart(platform::Pc& pc, player::Player& p, SongSound& sound) {
    const std::uint16_t& left = p.gus.tickUnitsLeft;
    for (int tick = 0; tick < 2; ++tick) {
        std::uint16_t last = left;
        const auto ticked = [&] {
            const bool rose = left > last;
            last = left;
            return rose;
        };
        if (!RunUntil(pc, kUltraSoundStep, ticked)) {
            return false;
        }
    }
    sound.startAt(sound.received());
    return true;
}

// The Sound Blaster's block-end interrupt starts the DSP on the half of the
// buffer mixed at the interrupt before and mixes the other half, in which
// the replayer's ticks fall at the ends of the tick segments. The first tick
// after the start is at the end of the segment pending then, in the first
// half mixed after the start (later, for a tick longer than a block); that
// half plays once the block the interrupt started has played out.
bool FindBlasterStart(platform::Pc& pc, player::Player& p, SongSound& sound) {
    const machine::SbDsp* dsp = pc.machine.soundBlaster.get();
    if (dsp == nullptr) {
        return false;
    }
    int offset = p.sb.segmentEnd + 1;
    for (;;) {
        const std::uint16_t half = p.sb.halfOffset;
        if (!RunUntil(pc, kBlasterStep, [&] { return p.sb.halfOffset != half; })) {
            return false;
        }
        if (offset <= sb::kBlockLength) {
            break;
        }
        offset -= sb::kBlockLength;
    }
    const machine::SbDsp::Block& playing = dsp->state().block;
    const std::uint64_t playingFrom = sound.received() - playing.emitted;
    sound.startAt(playingFrom + playing.frames + static_cast<std::uint64_t>(offset));
    return true;
}

}  // namespace

void SongSound::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    const std::uint64_t first = received_;
    received_ += frames;
    if (!start_ || received_ <= *start_) {
        return;
    }
    const std::size_t skip = *start_ > first ? static_cast<std::size_t>(*start_ - first) : 0;
    pass(samples + skip * static_cast<std::size_t>(channels), frames - skip, channels, rate);
}

void SongSound::pass(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (rate_ == 0) {
        rate_ = rate;
        channels_ = channels;
        target_ = static_cast<std::uint64_t>(std::llround(seconds_ * rate));
    }
    const std::uint64_t room = target_ > passed_ ? target_ - passed_ : 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    if (count > 0) {
        sink_.play(samples, count, channels, rate);
        passed_ += count;
    }
}

double SongSound::passedSeconds() const {
    return rate_ == 0 ? 0.0 : static_cast<double>(passed_) / static_cast<double>(rate_);
}

void SongSound::padToLength(std::uint32_t fallbackRate) {
    if (!start_) {
        start_ = received_;
    }
    static constexpr std::array<std::int16_t, kPadFrames * 2> kSilence{};
    if (rate_ == 0) {
        pass(kSilence.data(), 0, 1, fallbackRate);
    }
    while (!complete()) {
        pass(kSilence.data(), kPadFrames, channels_, rate_);
    }
}

void FindSongStart(platform::Pc& pc, player::Player& player, SongSound& sound) {
    bool found = false;
    if (player.config.deviceKind == player::device_kind::kUltraSound) {
        found = FindUltraSoundStart(pc, player, sound);
    } else if (player::IsBlaster(player.config.deviceKind)) {
        found = FindBlasterStart(pc, player, sound);
    }
    if (!found) {
        sound.startAt(sound.received());
    }
}

std::optional<SongPosition> PositionAtEnd(const player::Song& song, storage::PatternStore& store, double seconds,
                                          std::uint32_t tickLimit) {
    replay::PlayState play;
    replay::ReplayContext context{song, store, play};
    replay::StartMusic(context, true);
    // A tick belongs to the play when it starts before the end; the end of a
    // whole song is the sum of its ticks, which this sum reaches only to
    // within rounding.
    const double end = seconds - kTickStartTolerance;
    double elapsed = 0;
    SongPosition position;
    for (std::uint32_t tick = 0; tick < tickLimit; ++tick) {
        // On the ticks after a row's own, a jump or a break there already
        // shows its target: the row is taken as it is processed.
        const bool rowProcessed = replay::SequencerTick(context);
        if (elapsed >= end) {
            return position;
        }
        if (rowProcessed) {
            position = {play.song.orderPos, play.song.row};
        }
        const auto tempo = static_cast<std::size_t>(std::clamp<int>(play.song.tempo, 1, 255));
        elapsed += 2.5 / static_cast<double>(tempo);
    }
    return std::nullopt;
}

}  // namespace play_tool
