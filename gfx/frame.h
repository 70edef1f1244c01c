// One frame of an animation: wait for the retrace, then show the buffer.
#pragma once

#include "gfx/video.h"

namespace gfx {

void ShowFrame(platform::Pc& pc, Segment buffer);

}  // namespace gfx
