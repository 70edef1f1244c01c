// Which of SDL's video drivers put a picture in front of someone.
#pragma once

#include <string_view>

namespace host {

// True when SDL chose `driver` by itself and it draws into memory only (its
// offscreen driver, which SDL falls back to when it finds no display, and
// its dummy drivers, plain or reading evdev input): a window there would run the show unseen and then wait for a key
// nobody can press. `requested` is the SDL_VIDEODRIVER setting (a driver name
// or a comma-separated list, empty when unset); a driver named there is the
// user's own choice and opens its window.
bool ShowsNothingUnasked(std::string_view driver, std::string_view requested);

}  // namespace host
