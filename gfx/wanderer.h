// The first part after the drop-in: an invisible painter wanders over the
// picture nudging colours, while a script of ten states flies a spaceship
// and the group logo in, then a second ship and the presents text, and
// finally fades the screen to white. Esc ends it after the current frame.
#pragma once

#include "gfx/random.h"
#include "gfx/show.h"

namespace gfx {

// The painter: a random walk over the screen, one colour nudge a step.
struct Painter {
    int x = 160, y = 100;
};
void Paint(Painter& painter, Random& random, std::uint8_t* pixels, int steps);

void WandererPart(Show show);

}  // namespace gfx
