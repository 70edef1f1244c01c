// Turns a parsed score into a module: samples synthesised, tracks laid into patterns.
#pragma once

#include "modwriter.h"
#include "score.h"

namespace composer {

modwriter::Module arrange(const Score& score);

// A 32-channel module for benchmarks: the tune's instruments and tracks spread over eight groups
// of four channels, each group a few order positions further on, the song's own jumps, breaks,
// loops and speed changes taken out, so that all 32 channels stay busy for about a minute.
modwriter::Module benchmark32(const Score& score);

}  // namespace composer
