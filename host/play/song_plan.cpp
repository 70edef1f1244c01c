#include "host/play/song_plan.h"

#include <algorithm>
#include <optional>

#include "gus/gus_timing.h"
#include "player_state/device_codes.h"
#include "player_state/replay_state.h"
#include "player_state/sound_config.h"
#include "replay/sequencer.h"
#include "replay/tempo.h"

namespace play_tool {

namespace {

struct Position {
    std::uint8_t order = 0;
    std::uint8_t row = 0;
    bool operator==(const Position&) const = default;
};

// The step on which a play from order 0 comes to its end: from the row it
// plays last to the row it would go on with.
struct EndStep {
    Position from;
    Position to;
};

// The ticks as the cards play them, fed every tick the replayer runs up to
// and with the first tick of what follows the song (its end tick).
class CardTicks {
public:
    explicit CardTicks(std::uint16_t startUnits) : carriedUnits_(startUnits % gus::kUnitsPerInterrupt) {}

    // A tick the replayer ran, with the tick lengths it left.
    void tick(std::uint16_t units, std::uint16_t samples) {
        // The UltraSound: the interrupts until the next tick, from this
        // tick's units and what the last one carried over. A tick is heard
        // from the next tick's interrupt, so the song's sound starts at the
        // interrupt after its first tick and lasts up to the interrupt after
        // its end tick.
        const std::uint32_t left = carriedUnits_ + units;
        carriedUnits_ = left % gus::kUnitsPerInterrupt;
        // The Sound Blaster: each tick the samples it set, from the first
        // tick up to the end tick.
        if (ticks_ > 0) {
            interrupts_ += left / gus::kUnitsPerInterrupt;
            frames_ += lastSamples_;
        }
        lastSamples_ = std::max<std::uint16_t>(samples, 1);
        ++ticks_;
    }
    std::uint64_t interrupts() const { return interrupts_; }
    std::uint64_t frames() const { return frames_; }

private:
    std::uint32_t carriedUnits_;
    std::uint64_t ticks_ = 0;
    std::uint64_t interrupts_ = 0;
    std::uint64_t frames_ = 0;
    std::uint16_t lastSamples_ = 0;
};

struct PlanRun {
    replay::PlayState play;
    replay::ReplayContext context;
    PlanRun(const player::Song& song, storage::PatternStore& store, const CardRates& rates, std::uint8_t startOrder)
        : context{song, store, play, rates.blasterMixRate, {replay::TickTiming::Kind::UltraSoundTimer, {}}} {
        // The tick lengths both cards set, as their back ends start the song.
        replay::StartMusic(context, true);
        play.song.samplesPerTick = replay::SamplesForTempo(rates.blasterMixRate, play.song.tempo);
        StartAtOrder(play, startOrder);
    }
};

// The song's end as the scan from order 0 finds it.
std::optional<EndStep> FindEndStep(const player::Song& song, storage::PatternStore& store, std::uint32_t tickLimit) {
    const replay::SongLength length = replay::MeasureSongLength(song, store, tickLimit);
    if (length.end != replay::SongEnd::Repeats) {
        return std::nullopt;
    }
    return EndStep{{length.lastOrder, length.lastRow}, {length.endOrder, length.endRow}};
}

}  // namespace

void StartAtOrder(replay::PlayState& play, std::uint8_t order) {
    play.song.orderPos = order;
    play.song.pendingOrder = order;
    play.song.row = 0;
    play.song.pendingRow = 0;
}

SongPlan PlanSong(const player::Song& song, storage::PatternStore& store, std::uint8_t startOrder, int repeat,
                  std::uint32_t tickLimit, double maxSeconds, const CardRates& rates) {
    // From a later order the song ends where a play from order 0 ends; it
    // may also reach a row it has played before that.
    const std::optional<EndStep> songEnd =
        startOrder != 0 ? FindEndStep(song, store, tickLimit) : std::optional<EndStep>{};
    PlanRun run(song, store, rates, startOrder);
    replay::PlayState& play = run.play;
    CardTicks cards(play.song.timerUnitsPerTick);
    replay::TickTally tally;
    const auto passes = static_cast<std::uint32_t>(std::max(repeat, 0)) + 1;
    SongPlan plan;
    replay::SongEndWatch watch;
    Position last{startOrder, 0};
    // A running total, for the bound only: the plan's length is summed in the tally.
    double roughSeconds = 0;
    auto finish = [&](replay::SongEnd end) {
        plan.end = end;
        plan.seconds = tally.Seconds();
        plan.ultraSoundSeconds = static_cast<double>(cards.interrupts()) * rates.ultraSoundInterruptSeconds;
        plan.blasterFrames = cards.frames();
        plan.blasterSeconds = static_cast<double>(cards.frames()) / std::max<std::uint16_t>(rates.blasterMixRate, 1);
        return plan;
    };
    for (std::uint32_t ticks = 0; ticks < tickLimit; ++ticks) {
        const replay::SongState before = play.song;
        const bool rowProcessed = replay::SequencerTick(run.context);
        cards.tick(play.song.timerUnitsPerTick, play.song.samplesPerTick);
        const Position now{play.song.orderPos, play.song.row};
        bool ends = watch.RepeatsPlayedRow(before, play.song, rowProcessed);
        if (!ends && songEnd && rowProcessed && !replay::SongEndWatch::InPatternLoop(before, play.song)) {
            ends = last == songEnd->from && now == songEnd->to;
        }
        if (ends) {
            plan.passes += 1;
            if (plan.passes == passes) {
                plan.endOrder = now.order;
                plan.endRow = now.row;
                return finish(replay::SongEnd::Repeats);
            }
            // The next pass starts with this row, the loop point, and has
            // the whole scan's limit of its own.
            watch = replay::SongEndWatch{};
            watch.RepeatsPlayedRow(before, play.song, rowProcessed);
            ticks = 0;
        }
        if (rowProcessed) {
            last = now;
            plan.rows += 1;
        }
        plan.ticks += 1;
        tally.Add(play.song.tempo);
        roughSeconds += 2.5 / std::clamp<int>(play.song.tempo, 1, 255);
        if (roughSeconds > maxSeconds) {
            plan.tooLong = true;
            return finish(replay::SongEnd::NoEnd);
        }
        if (replay::SongEndWatch::Frozen(play.song)) {
            // Stopped, the song ticks on as it is: that next tick ends it.
            cards.tick(play.song.timerUnitsPerTick, play.song.samplesPerTick);
            return finish(replay::SongEnd::Frozen);
        }
    }
    return finish(replay::SongEnd::NoEnd);
}

CardRates RatesOf(const player::SoundConfig& config) {
    constexpr std::uint32_t kPitInputHz = 1193182;
    CardRates rates;
    if (config.deviceKind == player::device_kind::kUltraSound && config.irq == 0) {
        rates.ultraSoundInterruptSeconds = gus::kPitMusicDivisor / static_cast<double>(kPitInputHz);
    }
    rates.blasterMixRate = config.mixRate;
    return rates;
}

double CardSeconds(const SongPlan& plan, const player::SoundConfig& config) {
    if (config.deviceKind == player::device_kind::kUltraSound) {
        return plan.ultraSoundSeconds;
    }
    if (player::IsBlaster(config.deviceKind)) {
        return plan.blasterSeconds;
    }
    return plan.seconds;
}

}  // namespace play_tool
