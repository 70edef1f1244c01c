// Palette fades: they change the 768 components of a palette block in place
// and upload it; the screen contents stay as they are.
#pragma once

#include "gfx/video.h"

namespace gfx {

// Raises every component by 6 (up to 63), one pass a frame, until a pass
// changes nothing; that last pass still waits and uploads.
void FadeToWhite(platform::Pc& pc, Segment palette);

// Lowers every component above its target by one, one pass a frame, until a
// pass changes nothing. Components at or below their target stay.
void FadeDown(platform::Pc& pc, Segment current, Segment target);

// One pass of FadeDown and its upload, without waiting for the retrace.
void FadeDownStep(platform::Pc& pc, Segment current, Segment target);

}  // namespace gfx
