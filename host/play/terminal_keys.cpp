/*
 * Switches the terminal on standard input to unbuffered, silent typing and drains whatever has
 * been typed. The constructor saves the old settings in one file-wide copy, which the destructor
 * and the signal handler put back through the same function. A second RawTerminal made while one
 * is active would save the raw settings over the original ones.
 */
#include "host/play/terminal_keys.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace play_tool {
namespace {

// The settings before raw mode, and whether they are to be put back. Written
// before raw mode goes on and read by the signal handler.
termios savedSettings{};
volatile std::sig_atomic_t rawModeOn = 0;

}  // namespace

void RestoreTerminalInSignal() {
    if (rawModeOn != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
        rawModeOn = 0;
    }
}

RawTerminal::RawTerminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return;
    }
    if (tcgetattr(STDIN_FILENO, &savedSettings) != 0) {
        return;
    }
    termios raw = savedSettings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at zero read() returns at once, giving 0 when nothing is typed, which ends the
    // loop in readAvailable().
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Raised before the switch, so that a signal arriving between the two lines still restores the
    // terminal.
    rawModeOn = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        rawModeOn = 0;
        return;
    }
    active_ = true;
}

RawTerminal::~RawTerminal() {
    if (active_) {
        RestoreTerminalInSignal();
    }
}

std::string RawTerminal::readAvailable() {
    std::string bytes;
    // Once the signal handler has put line mode back, read() would wait for a whole line, so
    // active_ alone is not enough.
    if (!active_ || rawModeOn == 0) {
        return bytes;
    }
    std::array<char, 64> buffer{};
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < buffer.size()) {
            break;
        }
    }
    return bytes;
}

}  // namespace play_tool
