// Keeps the libraries under SDL from talking over the host: while SDL looks
// for a display and a sound system, the client libraries it tries (the sound
// server's, the sound driver's, the display protocol's) write lines of their
// own to standard error, eight or more on a machine without a sound card. The
// host says in one line of its own what came of it instead.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// While it lives, whatever the process writes to file descriptor 2 goes to a
// temporary file. Where no temporary file can be made, nothing is held.
class HeldStderr {
public:
    HeldStderr();
    ~HeldStderr();
    HeldStderr(const HeldStderr&) = delete;
    HeldStderr& operator=(const HeldStderr&) = delete;

    // Gives standard error back and returns what was written meanwhile.
    std::string release();

private:
    std::FILE* held_ = nullptr;
    int saved_ = -1;
};

}  // namespace host
