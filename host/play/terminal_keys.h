// The terminal the keys come from: standard input switched to raw mode
// (no echo, bytes as they are typed, Ctrl-C still a signal) while the tool
// plays aloud, and switched back on every way out. With standard input not
// a terminal, or the tool not in the terminal's foreground, nothing is read
// and the terminal is left alone.
//
// The way back is taken twice over: the destructor restores the saved
// settings on the normal path (also after a stop signal, which only ends the
// playing loop), and the stop-signal handler restores them at once from the
// same saved copy with tcsetattr, which is async-signal-safe, so that the
// terminal is sane even if the tool never gets back to the destructor.
#pragma once

#include <string>

namespace play_tool {

class RawTerminal {
public:
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Whether keys are being read.
    bool active() const { return active_; }
    // The bytes typed since the last call, without waiting; empty when none
    // (or when not active).
    std::string readAvailable();

private:
    bool active_ = false;
};

// For the stop-signal handler: puts the terminal back as it was, if raw
// mode is on. Async-signal-safe. (The live view's alternate screen is left
// on the normal path, which a stop signal takes within a few milliseconds:
// a frame being written when the signal comes would otherwise land on the
// normal screen.)
void RestoreTerminalInSignal();

}  // namespace play_tool
