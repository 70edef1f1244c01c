// A small song built in code for driving the replayer tick by tick: its
// patterns live in a store of unpacked cells that also logs the pattern
// hints the sequencer gives it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "player_state/replay_state.h"
#include "player_state/song.h"
#include "replay/context.h"
#include "replay/sequencer.h"
#include "storage/pattern_store.h"

namespace replay_fixture {

struct Cell {
    std::uint8_t row;
    std::uint8_t channel;
    std::uint8_t note = player::kNoNote;
    std::uint8_t sample = 0;
    std::uint8_t effect = player::kNoEffect;
    std::uint8_t parameter = 0;
};

// Unpacked patterns in memory; every call of the replayer is logged as
// "P5" (prefetch), "A5" (acquire), "R5" (release).
struct CellStore {
    std::vector<std::vector<std::uint8_t>> patterns;
    std::vector<std::string> calls;

    storage::PatternStore Table() {
        storage::PatternStore table;
        table.self = this;
        table.GetPattern = [](void* self, std::uint16_t p) -> const std::uint8_t* {
            auto& store = *static_cast<CellStore*>(self);
            return p < store.patterns.size() ? store.patterns[p].data() : nullptr;
        };
        table.PrefetchPattern = [](void* self, std::uint16_t p) { Log(self, 'P', p); };
        table.AcquirePattern = [](void* self, std::uint16_t p) { Log(self, 'A', p); };
        table.ReleasePattern = [](void* self, std::uint16_t p) { Log(self, 'R', p); };
        return table;
    }

    static void Log(void* self, char what, std::uint16_t p) {
        static_cast<CellStore*>(self)->calls.push_back(what + std::to_string(p));
    }
};

// Samples 1 (1000 bytes, volume 64), 2 (2000 bytes, volume 32, finetune 1)
// and 4 (2 bytes, volume 50) are usable; 3 has a volume but is not used.
class FixtureSong {
public:
    explicit FixtureSong(int channels = 4, const std::vector<std::uint8_t>& orders = {0}, int patternCount = 1) {
        auto& header = song.header;
        header.channelCount = static_cast<std::int16_t>(channels);
        header.playChannelCount = static_cast<std::int16_t>(channels);
        header.sampleCount = 31;
        header.channelPan = player::kDefaultPanTable;
        header.initialSpeed = 6;
        header.initialTempo = 125;
        header.formatKind = 1;
        header.songLength = static_cast<std::uint16_t>(orders.size());
        std::size_t i = 0;
        for (std::uint8_t order : orders) {
            song.orderList[i++] = order;
        }
        song.patternCount = static_cast<std::uint16_t>(patternCount);
        const std::size_t bytes = static_cast<std::size_t>(channels) * player::kRowsPerPattern * player::kCellBytes;
        for (int p = 0; p < patternCount; ++p) {
            std::vector<std::uint8_t> pattern(bytes);
            for (std::size_t c = 0; c < bytes; c += player::kCellBytes) {
                pattern[c] = player::kNoNote;
                pattern[c + 2] = 0xFF;
                pattern[c + 3] = player::kNoEffect;
            }
            cells.patterns.push_back(std::move(pattern));
        }
        SetSample(1, 1000, 64, 0);
        SetSample(2, 2000, 32, 1);
        SetSample(3, 3000, 40, 0);
        song.samples[3].used = false;
        SetSample(4, 2, 50, 0);
        store = cells.Table();
    }

    void SetSample(int n, std::uint32_t length, std::uint8_t volume, std::uint8_t fineTune) {
        player::SampleInfo& info = song.samples[static_cast<std::size_t>(n)];
        info.used = true;
        info.length = length;
        info.volume = volume;
        info.fineTune = fineTune;
        info.c2Rate = player::kFineTuneRate[fineTune];
    }

    void Put(int pattern, const Cell& cell) {
        const std::size_t index =
            (std::size_t{cell.row} * static_cast<std::size_t>(song.header.channelCount) + cell.channel) *
            player::kCellBytes;
        std::uint8_t* at = cells.patterns[static_cast<std::size_t>(pattern)].data() + index;
        at[0] = cell.note;
        at[1] = cell.sample;
        at[2] = 0xFF;
        at[3] = cell.effect;
        at[4] = cell.parameter;
    }
    void Put(int pattern, std::initializer_list<Cell> list) {
        for (const Cell& cell : list) {
            Put(pattern, cell);
        }
    }

    replay::ReplayContext Context() { return replay::ReplayContext{song, store, play, mixRate}; }

    void Start() {
        auto context = Context();
        context.timing.kind = replay::TickTiming::Kind::SoftwareMixer;
        replay::StartMusic(context, true);
        cells.calls.clear();
    }

    // One tick; the voices as the replayer left them, after which the flags
    // are cleared as a back end does.
    std::vector<replay::VoiceState> Tick() {
        auto context = Context();
        replay::SequencerTick(context);
        std::vector<replay::VoiceState> voices(play.voices.begin(), play.voices.end());
        for (auto& voice : play.voices) {
            voice.flags = 0;
        }
        return voices;
    }

    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    }

    // "order:row" of the current position.
    std::string Position() const { return std::to_string(play.song.orderPos) + ":" + std::to_string(play.song.row); }

    player::Song song;
    CellStore cells;
    storage::PatternStore store;
    replay::PlayState play;
    std::uint16_t mixRate = 22222;
};

// The rows a run visits, one "order:row" entry per processed row.
inline std::vector<std::string> RowsPlayed(FixtureSong& fixture, int ticks) {
    std::vector<std::string> rows;
    for (int i = 0; i < ticks; ++i) {
        auto context = fixture.Context();
        if (replay::SequencerTick(context)) {
            rows.push_back(fixture.Position());
        }
    }
    return rows;
}

}  // namespace replay_fixture
