// Synthesis of the composer's instruments into 8-bit module samples.
//
// Every instrument is made from its parameters alone, with a fixed-seed noise generator, so the
// same score gives the same bytes on every run. Looped instruments loop on a whole number of
// waveform cycles, and everything that moves inside the loop (detuned voices, pulse width) moves
// with a period that divides the loop, so the loop point joins without a click.
#pragma once

#include <map>
#include <vector>

#include "modwriter.h"
#include "score.h"

namespace composer {

// A rendered instrument before the conversion to 8 bits; `wave` peaks at 1.
struct Rendered {
    std::vector<double> wave;
    std::size_t loopStart = 0;   // samples into `wave`
    std::size_t loopLength = 0;  // 0 = one-shot
};

// `earlier` holds the instruments already rendered, by number, for the "mix" kind.
Rendered render(const Instrument& instrument, const std::map<int, Rendered>& earlier);

// Converts to a module sample: two silent bytes first (a player may start a note at byte 2),
// peak scaled to the instrument's "gain", default volume and finetune from the parameters.
modwriter::Sample toSample(const Instrument& instrument, const Rendered& rendered);

}  // namespace composer
