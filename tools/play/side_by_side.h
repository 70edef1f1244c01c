// Several renders at once, each in a process of its own: what each prints
// is held until every file before it has printed, so that the text, the
// files and the exit code are those of rendering one file after another.
#pragma once

#include <cstddef>
#include <functional>

namespace play_tool {

// The processors this process may run on (at least 1).
unsigned AvailableCores();

// Runs render(0) .. render(count - 1), at most `jobs` at a time, each in a
// child process whose standard output and error are kept and then copied
// out in order. render returns the item's exit code. A stop signal starts
// no more items and is passed on to those running. On a terminal, standard
// error shows a line of how many items are done. Returns the first item's
// code that is not 0 (0 when none), or 128 + the stop signal.
int RunSideBySide(std::size_t count, unsigned jobs, const std::function<int(std::size_t)>& render);

}  // namespace play_tool
