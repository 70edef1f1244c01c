// The last part: the screen turns white, then the two spaceships circle one
// ellipse in opposite directions over the picture while the colours fade in
// from white, a step every second frame; it ends with a fade to black, also
// after Esc.
#pragma once

#include "gfx/show.h"

namespace gfx {

inline constexpr int kCircleFrames = 455;

void CircleSequence(Show show);
void CirclePart(Show show);

}  // namespace gfx
