#include "arrange.h"

#include <algorithm>

#include "fit.h"
#include "synth.h"

namespace composer {
namespace {

const Track& findTrack(const Score& score, const std::string& name) {
    const auto it =
        std::find_if(score.tracks.begin(), score.tracks.end(), [&](const Track& t) { return t.name == name; });
    if (it == score.tracks.end()) {
        throw ScoreError("no track named '" + name + "'");
    }
    return *it;
}

modwriter::Cell transposed(modwriter::Cell cell, int semitones) {
    if (cell.period != 0 && semitones != 0) {
        const int from = modwriter::semitoneOfPeriod(cell.period);
        cell.period = modwriter::periodOfSemitone(from + semitones);
    }
    return cell;
}

// Effects that move the song position or change its pace.
bool isFlowEffect(const modwriter::Cell& c) {
    const bool extended = c.effect == 0xE && ((c.param >> 4) == 0x6 || (c.param >> 4) == 0xE);
    return c.effect == 0xB || c.effect == 0xD || c.effect == 0xF || extended;
}

bool hasEffect(const modwriter::Cell& c) { return c.effect != 0 || c.param != 0; }

// Puts an effect on the row in the last channel that has none.
void putOnFreeChannel(modwriter::Module& m, int pattern, int row, std::uint8_t effect, std::uint8_t param,
                      const std::string& where) {
    for (int c = m.channels() - 1; c >= 0; --c) {
        modwriter::Cell& cell = m.cell(pattern, row, c);
        if (!hasEffect(cell)) {
            cell.effect = effect;
            cell.param = param;
            return;
        }
    }
    throw ScoreError(where + ": no free effect on row " + std::to_string(row));
}

void layPattern(const Score& score, const PatternDef& def, int number, modwriter::Module& m) {
    for (const auto& [channel, refs] : def.channels) {
        if (channel < 0 || channel >= m.channels()) {
            throw ScoreError(def.where + ": channel " + std::to_string(channel) + " out of range");
        }
        int row = 0;
        for (const TrackRef& ref : refs) {
            const std::vector<modwriter::Cell> rest(static_cast<std::size_t>(ref.rest));
            const auto& rows = ref.name.empty() ? rest : findTrack(score, ref.name).rows;
            // A track may run past the end of the pattern only with empty rows.
            for (const modwriter::Cell& cell : rows) {
                if (row >= def.rows) {
                    if (cell != modwriter::Cell{}) {
                        throw ScoreError(def.where + ": channel " + std::to_string(channel) + " longer than " +
                                         std::to_string(def.rows) + " rows");
                    }
                    continue;
                }
                m.cell(number, row++, channel) = transposed(cell, ref.transpose);
            }
        }
    }
    // An echo repeats its source channel `delay` rows later, every note at the echo's volume
    // unless the note has an effect of its own; the source's flow effects stay with the source.
    for (const auto& [channel, echo] : def.echoes) {
        if (channel < 0 || channel >= m.channels() || echo.source < 0 || echo.source >= m.channels() ||
            def.channels.contains(channel) || echo.delay < 1 || echo.volume > 64) {
            throw ScoreError(def.where + ": echo on channel " + std::to_string(channel) + " is not possible");
        }
        for (int row = echo.delay; row < def.rows; ++row) {
            modwriter::Cell cell = m.cell(number, row - echo.delay, echo.source);
            if (isFlowEffect(cell)) {
                cell.effect = cell.param = 0;
            }
            if ((cell.period != 0 || cell.sample != 0) && !hasEffect(cell)) {
                cell.effect = 0xC;
                cell.param = static_cast<std::uint8_t>(echo.volume);
            }
            m.cell(number, row, channel) = cell;
        }
    }
    if (def.rows < modwriter::kRows) {
        putOnFreeChannel(m, number, def.rows - 1, 0xD, 0x00, def.where);
    }
    m.cell(number, 0, 0);  // an empty pattern still exists
}

int patternNumber(const Score& score, const std::string& name) {
    const auto it =
        std::find_if(score.patterns.begin(), score.patterns.end(), [&](const PatternDef& p) { return p.name == name; });
    if (it == score.patterns.end()) {
        throw ScoreError("order names no pattern '" + name + "'");
    }
    return static_cast<int>(it - score.patterns.begin());
}

void addSamples(const Score& score, modwriter::Module& m) {
    std::map<int, Rendered> rendered;
    for (const Instrument& inst : score.instruments) {
        if (inst.number < 1 || inst.number > modwriter::kMaxSamples || rendered.contains(inst.number)) {
            throw ScoreError(inst.where + ": instrument number unused and in 01..1F expected");
        }
        try {
            rendered[inst.number] = render(inst, rendered);
            m.sample(inst.number) = toSample(inst, rendered[inst.number]);
        } catch (const std::exception& e) {
            throw ScoreError(inst.where + ": " + e.what());
        }
    }
}

void setEffect(modwriter::Cell& cell, std::uint8_t effect, std::uint8_t param) {
    cell.effect = effect;
    cell.param = param;
}

// The tempo the tune sets on the first row of its first pattern (125 when it sets none).
std::uint8_t initialTempo(const modwriter::Module& tune) {
    for (int c = 0; c < tune.channels(); ++c) {
        const modwriter::Cell& cell = tune.cell(tune.order[0], 0, c);
        if (cell.effect == 0xF && cell.param >= 0x20) {
            return cell.param;
        }
    }
    return 125;
}

// Patterns with the same cells become one; the order list follows.
modwriter::Module mergeSamePatterns(const modwriter::Module& m) {
    modwriter::Module out(m.channels());
    out.title = m.title;
    for (int n = 1; n <= modwriter::kMaxSamples; ++n) {
        out.sample(n) = m.sample(n);
    }
    std::map<std::vector<std::uint16_t>, int> seen;
    for (const std::uint8_t source : m.order) {
        std::vector<std::uint16_t> key;
        for (int row = 0; row < modwriter::kRows; ++row) {
            for (int c = 0; c < m.channels(); ++c) {
                const modwriter::Cell& cell = m.cell(source, row, c);
                key.insert(key.end(),
                           {cell.period, cell.sample, static_cast<std::uint16_t>(cell.effect << 8 | cell.param)});
            }
        }
        const auto [it, added] = seen.emplace(key, static_cast<int>(seen.size()));
        if (added) {
            for (int row = 0; row < modwriter::kRows; ++row) {
                for (int c = 0; c < m.channels(); ++c) {
                    out.cell(it->second, row, c) = m.cell(source, row, c);
                }
            }
        }
        out.order.push_back(static_cast<std::uint8_t>(it->second));
    }
    return out;
}

}  // namespace

modwriter::Module arrange(const Score& score, std::vector<FittedSync>* fitted) {
    if (score.order.empty() || score.order.size() > modwriter::kOrderSlots) {
        throw ScoreError("the order list needs 1..128 entries");
    }
    modwriter::Module m(score.channels);
    m.title = score.title;
    addSamples(score, m);
    // Each order position gets a pattern of its own, so that the tempo fitted to one position
    // changes no other; the same patterns are merged again at the end.
    for (std::size_t pos = 0; pos < score.order.size(); ++pos) {
        const int def = patternNumber(score, score.order[pos]);
        layPattern(score, score.patterns[static_cast<std::size_t>(def)], static_cast<int>(pos), m);
        m.order.push_back(static_cast<std::uint8_t>(pos));
    }
    const std::vector<FittedSync> syncs = fitToShow(score, m);
    if (fitted != nullptr) {
        *fitted = syncs;
    }
    return mergeSamePatterns(m);
}

modwriter::Module benchmark32(const Score& score) {
    constexpr int kPatterns = 8;
    const modwriter::Module tune = arrange(score);
    const int group = tune.channels();
    modwriter::Module m(modwriter::kMaxChannels / group * group);
    m.title = "zindelor bench 32ch";
    for (int n = 1; n <= modwriter::kMaxSamples; ++n) {
        m.sample(n) = tune.sample(n);
    }
    const int songLength = static_cast<int>(tune.order.size());
    for (int p = 0; p < kPatterns; ++p) {
        for (int c = 0; c < m.channels(); ++c) {
            const int source = tune.order[static_cast<std::size_t>((p + 1 + 3 * (c / group)) % songLength)];
            for (int row = 0; row < modwriter::kRows; ++row) {
                const modwriter::Cell cell = tune.cell(source, row, c % group);
                m.cell(p, row, c) = isFlowEffect(cell) ? modwriter::Cell{cell.period, cell.sample, 0, 0} : cell;
            }
        }
        m.order.push_back(static_cast<std::uint8_t>(p));
    }
    const int last = m.channels() - 1;
    setEffect(m.cell(0, 0, last - 1), 0xF, 0x06);
    setEffect(m.cell(0, 0, last), 0xF, initialTempo(tune));
    setEffect(m.cell(kPatterns - 1, modwriter::kRows - 1, last), 0xB, 0x00);
    return m;
}

}  // namespace composer
