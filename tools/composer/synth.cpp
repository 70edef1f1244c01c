#include "synth.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>

namespace composer {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Parameter access with defaults; remembers which keys were read so that a misspelt key in the
// score is reported instead of silently ignored.
class Params {
public:
    explicit Params(const Instrument& instrument) : inst_(instrument), rate_(num("rate", 8363)) {}

    double num(const std::string& key, double fallback) {
        const auto values = list(key, {fallback});
        if (values.size() != 1) {
            throw ScoreError(key + " takes one value");
        }
        return values[0];
    }
    int integer(const std::string& key, int fallback) { return static_cast<int>(std::lround(num(key, fallback))); }
    std::vector<double> list(const std::string& key, std::vector<double> fallback) {
        used_.insert(key);
        const auto it = inst_.params.find(key);
        if (it == inst_.params.end()) {
            return fallback;
        }
        std::vector<double> out;
        for (const std::string& v : it->second) {
            out.push_back(std::stod(v));
        }
        return out;
    }
    std::string word(const std::string& key, const std::string& fallback) {
        used_.insert(key);
        const auto it = inst_.params.find(key);
        return it == inst_.params.end() || it->second.empty() ? fallback : it->second[0];
    }
    // A duration given in milliseconds, in samples at the instrument's reference rate.
    double samples(const std::string& key, double fallbackMs) { return num(key, fallbackMs) * rate_ / 1000.0; }
    double rate() const { return rate_; }

    void checkAllUsed() const {
        for (const auto& [key, values] : inst_.params) {
            if (!used_.contains(key)) {
                throw ScoreError("unknown parameter '" + key + "'");
            }
        }
    }

private:
    const Instrument& inst_;
    std::set<std::string> used_;
    double rate_;
};

// xorshift32: the composer's own noise, the same sequence on every run.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

double drive(double x, double amount) { return amount > 0 ? std::tanh(amount * x) / std::tanh(amount) : x; }

std::size_t evenLength(double samples) { return (static_cast<std::size_t>(std::ceil(samples)) + 1) & ~std::size_t{1}; }

// Fades the last few milliseconds of a one-shot to silence so it never ends on a step.
void fadeOut(std::vector<double>& wave, double rate) {
    const std::size_t n = std::min(wave.size(), static_cast<std::size_t>(rate * 0.004));
    for (std::size_t i = 0; i < n; ++i) {
        wave[wave.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
    }
}

Noise noiseFor(Params& p, const Instrument& inst) {
    return Noise(static_cast<std::uint32_t>(p.integer("seed", inst.number * 7919 + 1)));
}

Rendered renderKick(Params& p, const Instrument& inst) {
    const std::size_t length = evenLength(p.samples("length", 250));
    const double start = p.num("from", 180), end = p.num("to", 48);
    const double drop = p.samples("drop", 25), decay = p.samples("decay", 140);
    const double click = p.num("click", 0.3), amount = p.num("drive", 1.5);
    Noise noise = noiseFor(p, inst);
    std::vector<double> wave(length);
    double phase = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        const double freq = end + (start - end) * std::exp(-t / drop);
        const double body = std::sin(phase) * std::exp(-t / decay);
        const double snap = click * noise.next() * std::exp(-t / (p.rate() * 0.0015));
        wave[i] = drive(body + snap, amount);
        phase += kTwoPi * freq / p.rate();
    }
    fadeOut(wave, p.rate());
    return {wave, 0, 0};
}

// Noise through a first-difference high-pass, `color` blending white (0) and high-passed (1).
class ColoredNoise {
public:
    ColoredNoise(Noise noise, double color) : noise_(noise), color_(color) {}
    double next() {
        const double x = noise_.next();
        const double high = 0.5 * (x - last_);
        last_ = x;
        return (1.0 - color_) * x + color_ * high * 1.6;
    }

private:
    Noise noise_;
    double color_;
    double last_ = 0;
};

Rendered renderSnare(Params& p, const Instrument& inst) {
    const std::size_t length = evenLength(p.samples("length", 220));
    const double tone = p.num("tone", 190), toneDecay = p.samples("tonedecay", 45);
    const double level = p.num("noise", 0.6), decay = p.samples("decay", 70);
    const double amount = p.num("drive", 1.2);
    ColoredNoise noise(noiseFor(p, inst), p.num("color", 0.4));
    std::vector<double> wave(length);
    double phase = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        const double body = std::sin(phase) * std::exp(-t / toneDecay);
        const double hiss = noise.next() * std::exp(-t / decay);
        wave[i] = drive((1.0 - level) * body + level * hiss, amount);
        phase += kTwoPi * tone * (1.0 + 0.5 * std::exp(-t / (p.rate() * 0.008))) / p.rate();
    }
    fadeOut(wave, p.rate());
    return {wave, 0, 0};
}

// Ratios of the six square partials that give a hi-hat its metallic ring.
constexpr std::array<double, 6> kMetalRatios = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};

Rendered renderHat(Params& p, const Instrument& inst) {
    const std::size_t length = evenLength(p.samples("length", 60));
    const double decay = p.samples("decay", 18), metal = p.num("metal", 0.3);
    const double tone = p.num("tone", 2400);
    ColoredNoise noise(noiseFor(p, inst), p.num("color", 0.9));
    std::vector<double> wave(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        double ring = 0;
        for (double ratio : kMetalRatios) {
            ring += std::fmod(t * tone * ratio / p.rate(), 1.0) < 0.5 ? 1.0 : -1.0;
        }
        const double attack = std::min(1.0, t / (p.rate() * 0.0007));
        wave[i] = attack * std::exp(-t / decay) * ((1.0 - metal) * noise.next() + metal * ring / 6.0);
    }
    fadeOut(wave, p.rate());
    return {wave, 0, 0};
}

// Looped noise, low-passed by `color` (0 = white, towards 1 = darker), for risers and sweeps.
Rendered renderNoise(Params& p, const Instrument& inst) {
    const std::size_t length = evenLength(p.samples("length", 250));
    const double smooth = std::clamp(p.num("color", 0.0), 0.0, 0.99);
    Noise noise = noiseFor(p, inst);
    std::vector<double> wave(length);
    double y = 0;
    for (double& v : wave) {
        y = smooth * y + (1.0 - smooth) * noise.next();
        v = y;
    }
    return {wave, 0, length};
}

// Just-intonation ratios, so a chord sample stays exactly periodic over its loop.
struct Ratio {
    int num;
    int den;
};
Ratio justRatio(int semitones) {
    static constexpr std::array<Ratio, 20> kRatios = {{{1, 1}, {16, 15}, {9, 8}, {6, 5}, {5, 4},   {4, 3}, {45, 32},
                                                       {3, 2}, {8, 5},   {5, 3}, {9, 5}, {15, 8},  {2, 1}, {32, 15},
                                                       {9, 4}, {12, 5},  {5, 2}, {8, 3}, {45, 16}, {3, 1}}};
    if (semitones < 0 || semitones >= static_cast<int>(kRatios.size())) {
        throw ScoreError("chord tone out of 0..19 semitones");
    }
    return kRatios[static_cast<std::size_t>(semitones)];
}

// Fourier coefficient of harmonic h of a centred pulse of duty `width` (a square at 0.5).
double pulseHarmonic(int h, double width) { return std::sin(std::numbers::pi * h * width) / h; }

using HarmonicFn = std::function<double(int h, double width)>;

HarmonicFn waveShape(const std::string& name) {
    static const std::map<std::string, HarmonicFn> kShapes = {
        {"saw", [](int h, double) { return 1.0 / h; }},
        {"pulse", pulseHarmonic},
        {"square", [](int h, double) { return pulseHarmonic(h, 0.5); }},
        {"tri", [](int h, double) { return h % 2 == 0 ? 0.0 : (h % 4 == 1 ? 1.0 : -1.0) / (h * h); }},
        {"sine", [](int h, double) { return h == 1 ? 1.0 : 0.0; }},
    };
    const auto it = kShapes.find(name);
    if (it == kShapes.end()) {
        throw ScoreError("unknown wave '" + name + "'");
    }
    return it->second;
}

// Magnitude of a two-pole low-pass at x = frequency / cutoff with resonance q.
double lowPass(double x, double q) { return 1.0 / std::sqrt((1 - x * x) * (1 - x * x) + (x / q) * (x / q)); }

struct ToneShape {
    double attack, decay, sustain;  // samples, samples, level
    double cutoffStart, cutoffEnd;  // in harmonics of the fundamental; 0 = open
    double sweep, q;                // samples, resonance
    double width, pwm;              // pulse duty and its swing over one loop
    double loopSamples;

    double envelope(double t) const {
        if (t < attack) {
            return t / attack;
        }
        const double u = decay > 0 ? std::min(1.0, (t - attack) / decay) : 1.0;
        const double fall = (std::exp(-4.0 * u) - std::exp(-4.0)) / (1.0 - std::exp(-4.0));
        return sustain + (1.0 - sustain) * fall;
    }
    double cutoff(double t) const {
        const double u = sweep > 0 ? std::min(1.0, t / sweep) : 1.0;
        return cutoffStart * std::pow(cutoffEnd / cutoffStart, u);
    }
    double duty(double t) const { return loopSamples > 0 ? width + pwm * std::sin(kTwoPi * t / loopSamples) : width; }
};

// Additive synthesis: every voice of the chord and of the detuned unison is a sum of harmonics
// below the sample's Nyquist limit, shaped by the low-pass response at the current cutoff.
Rendered renderTone(Params& p, const Instrument&) {
    const int cycle = p.integer("cycle", 64);
    const int loopCycles = p.integer("loop", 0);
    if (cycle < 2 || cycle % 2 != 0 || loopCycles < 0) {
        throw ScoreError("cycle must be even and loop not negative");
    }
    const HarmonicFn shape = waveShape(p.word("wave", "saw"));
    const auto cutoff = p.list("cutoff", {0});
    ToneShape s{std::max(1.0, p.samples("attack", 1)),
                p.samples("decay", 0),
                p.num("sustain", 1),
                cutoff[0],
                cutoff.back(),
                p.samples("sweep", 0),
                p.num("q", 0.707),
                p.num("width", 0.5),
                p.num("pwm", 0),
                static_cast<double>(loopCycles * cycle)};
    const double body = std::max({s.attack + s.decay, s.sweep, p.samples("length", 0)});
    const int preCycles = static_cast<int>(std::ceil(body / cycle)) + (loopCycles > 0 ? 1 : 0);
    const std::size_t length = static_cast<std::size_t>((preCycles + loopCycles) * cycle);

    std::vector<double> multipliers;
    for (double d : p.list("detune", {0})) {
        for (double tone : p.list("chord", {0})) {
            const Ratio r = justRatio(static_cast<int>(tone));
            if (loopCycles > 0 && (loopCycles * r.num) % r.den != 0) {
                throw ScoreError("loop cycles must be a multiple of " + std::to_string(r.den) + " for this chord");
            }
            // Detuning adds whole cycles per loop to each chord tone, keeping it periodic.
            const double ratio = static_cast<double>(r.num) / r.den;
            multipliers.push_back(loopCycles > 0 ? ratio + d / loopCycles : ratio * (1.0 + d / 64.0));
        }
    }
    std::vector<double> wave(length);
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i);
        const double fc = s.cutoff(t), duty = s.duty(t);
        double sum = 0;
        for (double m : multipliers) {
            for (int h = 1; h * m / cycle < 0.45; ++h) {
                const double gain = fc > 0 ? lowPass(h * m / fc, s.q) : 1.0;
                sum += gain * shape(h, duty) * std::sin(kTwoPi * h * m * t / cycle);
            }
        }
        wave[i] = s.envelope(t) * sum;
    }
    if (loopCycles == 0) {
        fadeOut(wave, p.rate());
    }
    const std::size_t loopLength = static_cast<std::size_t>(loopCycles * cycle);
    return {wave, loopLength > 0 ? length - loopLength : 0, loopLength};
}

double peakOf(const std::vector<double>& wave) {
    double peak = 0;
    for (double v : wave) {
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

void normalise(std::vector<double>& wave) {
    const double peak = peakOf(wave);
    if (peak > 0) {
        for (double& v : wave) {
            v /= peak;
        }
    }
}

Rendered renderMix(Params& p, const std::map<int, Rendered>& earlier) {
    const auto sources = p.list("of", {});
    const auto gains = p.list("levels", std::vector<double>(sources.size(), 1.0));
    if (sources.empty() || gains.size() != sources.size()) {
        throw ScoreError("mix needs 'of' and as many 'levels'");
    }
    std::vector<double> wave;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const auto it = earlier.find(static_cast<int>(sources[k]));
        if (it == earlier.end()) {
            throw ScoreError("mix of an instrument not defined before it");
        }
        wave.resize(std::max(wave.size(), it->second.wave.size()), 0.0);
        for (std::size_t i = 0; i < it->second.wave.size(); ++i) {
            wave[i] += gains[k] * it->second.wave[i];
        }
    }
    return {wave, 0, 0};
}

}  // namespace

Rendered render(const Instrument& instrument, const std::map<int, Rendered>& earlier) {
    Params p(instrument);
    using Renderer = std::function<Rendered(Params&)>;
    const std::map<std::string, Renderer> kinds = {
        {"kick", [&](Params& q) { return renderKick(q, instrument); }},
        {"snare", [&](Params& q) { return renderSnare(q, instrument); }},
        {"hat", [&](Params& q) { return renderHat(q, instrument); }},
        {"noise", [&](Params& q) { return renderNoise(q, instrument); }},
        {"tone", [&](Params& q) { return renderTone(q, instrument); }},
        {"mix", [&](Params& q) { return renderMix(q, earlier); }},
    };
    const auto it = kinds.find(p.word("kind", ""));
    if (it == kinds.end()) {
        throw ScoreError("unknown or missing kind");
    }
    Rendered out = it->second(p);
    normalise(out.wave);
    p.integer("volume", 64);
    p.integer("finetune", 0);
    p.num("gain", 1.0);
    p.checkAllUsed();
    return out;
}

modwriter::Sample toSample(const Instrument& instrument, const Rendered& rendered) {
    Params p(instrument);
    const double scale = 127.0 * std::clamp(p.num("gain", 1.0), 0.0, 1.0);
    modwriter::Sample s;
    s.name = instrument.name;
    s.volume = static_cast<std::uint8_t>(std::clamp(p.integer("volume", 64), 0, 64));
    s.finetune = static_cast<std::uint8_t>(p.integer("finetune", 0) & 0x0F);
    s.data.assign(2, 0);
    for (double v : rendered.wave) {
        s.data.push_back(static_cast<std::int8_t>(std::clamp(std::lround(v * scale), -128L, 127L)));
    }
    if (rendered.loopLength > 0) {
        s.loopStart = static_cast<std::uint32_t>(rendered.loopStart + 2);
        s.loopLength = static_cast<std::uint32_t>(rendered.loopLength);
    }
    return s;
}

}  // namespace composer
