/*
 * Points descriptor 2 at a temporary file and later back again; a null `held_` means nothing is
 * held, so a second release() returns empty.
 */
#include "host/sdl/held_stderr.h"

#include <unistd.h>

namespace host {

HeldStderr::HeldStderr() {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = held_ != nullptr ? ::dup(STDERR_FILENO) : -1;
    if (saved_ < 0 || ::dup2(::fileno(held_), STDERR_FILENO) < 0) {
        if (saved_ >= 0) {
            ::close(saved_);
        }
        if (held_ != nullptr) {
            std::fclose(held_);
        }
        held_ = nullptr;
        saved_ = -1;
    }
}

HeldStderr::~HeldStderr() { release(); }

std::string HeldStderr::release() {
    if (held_ == nullptr) {
        return {};
    }
    // Buffered text must go out while descriptor 2 is still the file, or the capture would miss
    // it.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::string text;
    // Descriptor 2 shared this file's offset, so reading would otherwise start where the writing
    // ended.
    std::rewind(held_);
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, held_)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(held_);
    held_ = nullptr;
    saved_ = -1;
    return text;
}

}  // namespace host
