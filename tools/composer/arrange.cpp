#include "arrange.h"

#include <algorithm>

#include "synth.h"

namespace composer {
namespace {

const Track& findTrack(const Score& score, const std::string& name) {
    const auto it = std::find_if(score.tracks.begin(), score.tracks.end(), [&](const Track& t) { return t.name == name; });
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

void layPattern(const Score& score, const PatternDef& def, int number, modwriter::Module& m) {
    for (const auto& [channel, refs] : def.channels) {
        if (channel < 0 || channel >= m.channels()) {
            throw ScoreError(def.where + ": channel " + std::to_string(channel) + " out of range");
        }
        int row = 0;
        for (const TrackRef& ref : refs) {
            const std::vector<modwriter::Cell> rest(static_cast<std::size_t>(ref.rest));
            const auto& rows = ref.name.empty() ? rest : findTrack(score, ref.name).rows;
            if (row + static_cast<int>(rows.size()) > modwriter::kRows) {
                throw ScoreError(def.where + ": channel " + std::to_string(channel) + " longer than 64 rows");
            }
            for (const modwriter::Cell& cell : rows) {
                m.cell(number, row++, channel) = transposed(cell, ref.transpose);
            }
        }
    }
    m.cell(number, 0, 0);  // an empty pattern still exists
}

int patternNumber(const Score& score, const std::string& name) {
    const auto it = std::find_if(score.patterns.begin(), score.patterns.end(), [&](const PatternDef& p) { return p.name == name; });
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

// Effects that move the song position or change its pace; the benchmark keeps its own.
bool isFlowEffect(const modwriter::Cell& c) {
    const bool extended = c.effect == 0xE && ((c.param >> 4) == 0x6 || (c.param >> 4) == 0xE);
    return c.effect == 0xB || c.effect == 0xD || c.effect == 0xF || extended;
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

}  // namespace

modwriter::Module arrange(const Score& score) {
    modwriter::Module m(score.channels);
    m.title = score.title;
    addSamples(score, m);
    for (std::size_t p = 0; p < score.patterns.size(); ++p) {
        layPattern(score, score.patterns[p], static_cast<int>(p), m);
    }
    if (score.order.empty() || score.order.size() > modwriter::kOrderSlots) {
        throw ScoreError("the order list needs 1..128 entries");
    }
    for (const std::string& name : score.order) {
        m.order.push_back(static_cast<std::uint8_t>(patternNumber(score, name)));
    }
    return m;
}

modwriter::Module benchmark32(const Score& score) {
    constexpr int kGroups = 8, kPatterns = 8;
    const modwriter::Module tune = arrange(score);
    modwriter::Module m(kGroups * 4);
    m.title = "zindelor bench 32ch";
    for (int n = 1; n <= modwriter::kMaxSamples; ++n) {
        m.sample(n) = tune.sample(n);
    }
    const int songLength = static_cast<int>(tune.order.size());
    for (int p = 0; p < kPatterns; ++p) {
        for (int c = 0; c < m.channels(); ++c) {
            const int source = tune.order[static_cast<std::size_t>((p + 1 + 3 * (c / 4)) % songLength)];
            for (int row = 0; row < modwriter::kRows; ++row) {
                const modwriter::Cell cell = tune.cell(source, row, c % 4);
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
