// Turns a parsed score into a module: samples synthesised, tracks laid into patterns.
#pragma once

#include <vector>

#include "fit.h"
#include "modwriter.h"
#include "score.h"

namespace composer {

// The tune: its tempo fitted to the show (fitted, when given, gets the sync points as placed).
modwriter::Module arrange(const Score& score, std::vector<FittedSync>* fitted = nullptr);

// A 32-channel module for benchmarks: the tune's instruments and tracks spread over groups of
// the tune's channel count (four groups of eight), each group a few order positions further on, the song's own jumps,
// breaks, loops and speed changes taken out, so that all 32 channels stay busy for about a minute.
modwriter::Module benchmark32(const Score& score);

}  // namespace composer
