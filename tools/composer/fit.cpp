#include "fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "demo/music_sync.h"
#include "player_state/sound_config.h"
#include "replay/tempo.h"

namespace composer {
namespace {

// One row as it plays: where it is and how many ticks it lasts.
struct PlayedRow {
    int pattern = 0;
    int row = 0;
    int ticks = 0;
};

bool isTempo(const modwriter::Cell& c) { return c.effect == 0xF && c.param >= 0x20; }

// The rows from row 0 of order position `from` up to row 0 of position `to`, with the speed in
// force, which the walk carries on.
std::vector<PlayedRow> walk(const modwriter::Module& m, int from, int to, int& speed, const std::string& where) {
    std::vector<PlayedRow> rows;
    int row = 0;
    for (int pos = from; pos < to;) {
        const int pattern = m.order[static_cast<std::size_t>(pos)];
        int delay = 0;
        int next = -1;  // a break's row in the next position
        for (int c = 0; c < m.channels(); ++c) {
            const modwriter::Cell& cell = m.cell(pattern, row, c);
            const bool loop = cell.effect == 0xE && (cell.param >> 4) == 0x6;
            if (cell.effect == 0xB || loop || isTempo(cell) || (cell.effect == 0xF && cell.param == 0)) {
                throw ScoreError(where + ": order position " + std::to_string(pos) + " row " + std::to_string(row) +
                                 " jumps, loops, stops or sets a tempo inside a synced stretch");
            }
            if (cell.effect == 0xF) {
                speed = cell.param;
            } else if (cell.effect == 0xE && (cell.param >> 4) == 0xE) {
                delay = cell.param & 0xF;
            } else if (cell.effect == 0xD) {
                next = (cell.param >> 4) * 10 + (cell.param & 0xF);
            }
        }
        rows.push_back(PlayedRow{pattern, row, speed * (1 + delay)});
        if (next >= 0 || row == modwriter::kRows - 1) {
            ++pos;
            row = next >= 0 ? next : 0;
            if (pos == to && row != 0) {
                throw ScoreError(where + ": the break before order position " + std::to_string(to) +
                                 " must go to row 0");
            }
        } else {
            ++row;
        }
    }
    return rows;
}

// Seconds a tick lasts at `tempo`: as the tempo is written, on the UltraSound (whole units of
// 100 us) and on the Sound Blasters (whole samples at the mixing rate).
constexpr int kModels = 3;
double tickSeconds(int model, int tempo) {
    switch (model) {
        case 0:
            return 2.5 / tempo;
        case 1:
            return replay::TimerUnitsForTempo(tempo) * 100e-6;
        default: {
            const std::uint16_t rate = player::SoundConfig{}.mixRate;
            return replay::SamplesForTempo(rate, tempo) / static_cast<double>(rate);
        }
    }
}

// How long after the replayer plays a row it is heard, for the same models.
constexpr std::array<double, kModels> kHeardAfter = {
    demo::music_sync::kCueLead, demo::music_sync::kUltraSoundHearsAfter, demo::music_sync::kBlasterHearsAfter};

constexpr int kTempoReach = 24;

struct Choice {
    int first = 0, second = 0, split = 0;  // rows [0, split) at `first`, the rest at `second`
    double worst = std::numeric_limits<double>::infinity();
};

void setFreeEffect(modwriter::Module& m, const PlayedRow& at, int tempo, const std::string& where) {
    for (int c = m.channels() - 1; c >= 0; --c) {
        modwriter::Cell& cell = m.cell(at.pattern, at.row, c);
        if (cell.effect == 0 && cell.param == 0) {
            cell.effect = 0xF;
            cell.param = static_cast<std::uint8_t>(tempo);
            return;
        }
    }
    throw ScoreError(where + ": no free effect on pattern row " + std::to_string(at.row) + " for the tempo");
}

}  // namespace

std::vector<FittedSync> fitToShow(const Score& score, modwriter::Module& tune) {
    std::vector<FittedSync> fitted;
    std::array<double, kModels> clock{};  // seconds from the song's start, for each card
    double ideal = 0;
    int speed = 6;
    int from = 0;
    int rowsBefore = 0;
    const SyncMark* previous = nullptr;
    for (const SyncMark& mark : score.syncs) {
        const demo::music_sync::SyncPoint* point = demo::music_sync::FindSyncPoint(mark.event);
        if (point == nullptr) {
            throw ScoreError(mark.where + ": the show has no event '" + mark.event + "'");
        }
        if (mark.orderPos <= from || mark.orderPos >= static_cast<int>(tune.order.size())) {
            throw ScoreError(mark.where + ": a sync needs an order position after the previous one");
        }
        const std::vector<PlayedRow> rows = walk(tune, from, mark.orderPos, speed, mark.where);
        const double target = demo::music_sync::SecondsOfFrame(point->frame);
        int ticks = 0;
        for (const PlayedRow& r : rows) {
            ticks += r.ticks;
        }
        // Rows inside the stretch that must be heard on their own frames: the landings.
        std::vector<std::pair<std::size_t, double>> inner;
        for (int k = 0; previous != nullptr && previous->landingRow >= 0 && k < demo::music_sync::kLandings; ++k) {
            const int row = previous->landingRow + k * previous->landingEvery;
            if (row >= static_cast<int>(rows.size())) {
                throw ScoreError(previous->where + ": the stretch ends before its landing " + std::to_string(k + 1));
            }
            inner.emplace_back(static_cast<std::size_t>(row),
                               demo::music_sync::SecondsOfFrame(demo::music_sync::LandingShown(k)));
        }
        const int nominal = static_cast<int>(std::lround(2.5 * ticks / (target - demo::music_sync::kCueLead - ideal)));
        Choice best;
        auto consider = [&](int first, int second, int split) {
            if (std::min(first, second) < 32 || std::max(first, second) > 255) {
                return;
            }
            double worst = 0;
            for (int model = 0; model < kModels; ++model) {
                const double heardAfter = kHeardAfter[static_cast<std::size_t>(model)];
                double t = clock[static_cast<std::size_t>(model)];
                std::size_t next = 0;
                for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
                    if (next < inner.size() && inner[next].first == static_cast<std::size_t>(i)) {
                        worst = std::max(worst, std::abs(t + heardAfter - inner[next++].second));
                    }
                    t += rows[static_cast<std::size_t>(i)].ticks * tickSeconds(model, i < split ? first : second);
                }
                worst = std::max(worst, std::abs(t + heardAfter - target));
            }
            // One tempo for the whole stretch unless a change gains more than a millisecond.
            const bool single = split == static_cast<int>(rows.size());
            if (worst + (single ? 0.0 : 0.001) < best.worst) {
                best = Choice{first, second, split, worst};
            }
        };
        // Far from the nominal tempo too: in a stretch of a few ticks a tempo step moves its end by
        // little, and the cards' clocks may have drifted from the nominal one by more.
        for (int first = nominal - kTempoReach; first <= nominal + kTempoReach; ++first) {
            consider(first, first, static_cast<int>(rows.size()));
            for (int split = 1; split < static_cast<int>(rows.size()); ++split) {
                consider(first, first + 1, split);
                consider(first, first - 1, split);
            }
        }
        if (!std::isfinite(best.worst)) {
            throw ScoreError(mark.where + ": no tempo from 32 to 255 fits the stretch before it");
        }
        setFreeEffect(tune, rows.front(), best.first, mark.where);
        if (best.split < static_cast<int>(rows.size())) {
            setFreeEffect(tune, rows[static_cast<std::size_t>(best.split)], best.second, mark.where);
        }
        for (int model = 0; model < kModels; ++model) {
            for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
                const int tempo = i < best.split ? best.first : best.second;
                clock[static_cast<std::size_t>(model)] +=
                    rows[static_cast<std::size_t>(i)].ticks * tickSeconds(model, tempo);
            }
        }
        ideal = clock[0];
        rowsBefore += static_cast<int>(rows.size());
        fitted.push_back(FittedSync{mark.event, mark.orderPos, point->frame, target, ideal, best.worst, best.first,
                                    best.split < static_cast<int>(rows.size()) ? best.second : 0, rowsBefore});
        from = mark.orderPos;
        previous = &mark;
    }
    return fitted;
}

}  // namespace composer
