#include "stop_signals.h"

#include <signal.h>

#include <csignal>

#include "host/play/terminal_keys.h"

namespace play_tool {
namespace {

// Every signal whose default action ends the process, short of a fault in
// the process itself: each ends playback in order, so that the terminal
// gets its settings and its main screen back.
constexpr int kStopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR};

// Written only by the handler; a second signal overwrites the first.
volatile std::sig_atomic_t stopSignal = 0;

void NoteSignal(int signal) {
    stopSignal = signal;
    RestoreTerminalInSignal();
}

}  // namespace

void CatchStopSignals() {
    for (const int signal : kStopSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction noting {};
        noting.sa_handler = NoteSignal;
        sigemptyset(&noting.sa_mask);
        // Writes to the terminal and sleeps go on where the signal broke in.
        noting.sa_flags = SA_RESTART;
        sigaction(signal, &noting, nullptr);
    }
}

int StopSignal() { return stopSignal; }

}  // namespace play_tool
