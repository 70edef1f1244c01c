#include "gfx/frame.h"

namespace gfx {

void ShowFrame(platform::Pc& pc, Segment buffer) {
    WaitRetrace(pc);
    Present(pc, buffer);
}

}  // namespace gfx
