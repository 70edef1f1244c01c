// The second part: the screen flashes white and fades back to the picture;
// the title logo is stamped onto the backdrop, and twelve balls circle a
// centre that rests, runs once around an ellipse and then bounces across the
// screen, under 350 falling dots. It ends with a fade to white, also after Esc.
#pragma once

#include "gfx/show.h"

namespace gfx {

inline constexpr int kOrbitFrames = 1540;
inline constexpr int kBalls = 12;
inline constexpr int kDots = 350;

void OrbitSequence(Show show);
void OrbitPart(Show show);

}  // namespace gfx
