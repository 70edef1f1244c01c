/*
 * Writes by length, since a string_view need not end in a null, and flushes each piece at once.
 */
#include "host/screen/terminal.h"

#include <cstdio>

namespace host {

void StdioTerminal::out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StdioTerminal::err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace host
