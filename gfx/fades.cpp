#include "gfx/fades.h"

#include <algorithm>

#include "gfx/cost.h"

namespace gfx {

namespace {

constexpr std::uint8_t kWhite = 63;
constexpr std::uint8_t kWhiteStep = 6;

int RaiseTowardsWhite(std::uint8_t* palette) {
    int changed = 0;
    for (int k = 0; k < kPaletteBytes; ++k) {
        if (palette[k] < kWhite) {
            palette[k] = static_cast<std::uint8_t>(std::min<int>(palette[k] + kWhiteStep, kWhite));
            ++changed;
        }
    }
    return changed;
}

int LowerTowards(std::uint8_t* current, const std::uint8_t* target) {
    int changed = 0;
    for (int k = 0; k < kPaletteBytes; ++k) {
        if (current[k] > target[k]) {
            --current[k];
            ++changed;
        }
    }
    return changed;
}

}  // namespace

void FadeToWhite(platform::Pc& pc, Segment palette) {
    int changed = 0;
    do {
        changed = RaiseTowardsWhite(BlockBytes(pc, palette));
        cost::Charge(pc, cost::kFadeCall);
        cost::Charge(pc, cost::kRaiseComponent, kPaletteBytes);
        WaitRetrace(pc);
        SetPalette(pc, palette);
    } while (changed != 0);
}

void FadeDown(platform::Pc& pc, Segment current, Segment target) {
    int changed = 0;
    do {
        changed = LowerTowards(BlockBytes(pc, current), BlockBytes(pc, target));
        cost::Charge(pc, cost::kFadeCall);
        cost::Charge(pc, cost::kLowerComponent, kPaletteBytes);
        WaitRetrace(pc);
        SetPalette(pc, current);
    } while (changed != 0);
}

void FadeDownStep(platform::Pc& pc, Segment current, Segment target) {
    LowerTowards(BlockBytes(pc, current), BlockBytes(pc, target));
    cost::Charge(pc, cost::kFadeCall);
    cost::Charge(pc, cost::kLowerComponent, kPaletteBytes);
    SetPalette(pc, current);
}

}  // namespace gfx
