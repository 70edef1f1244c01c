/*
 * Writes text to the standard streams, flushing after each piece, and remembers the first failure
 * on standard output.
 */
#include "host/terminal.h"

#include <cerrno>
#include <cstdio>

namespace host {

void StdioTerminal::out(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if ((std::fflush(stdout) != 0 || !written) && outError_ == 0) {
        // EIO stands in when errno is 0, which would read as success.
        outError_ = errno != 0 ? errno : EIO;
    }
}

void StdioTerminal::err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace host
