// Ctrl-C, SIGTERM and every other signal that would end the tool (SIGHUP,
// SIGQUIT, SIGUSR1 ...) end playback in order: the handlers only note the
// signal, and the playing loops look at the note between steps, so that the
// live line is ended, the WAV file finished and the audio device closed
// before the tool exits with 128 + the signal's number, as shells report a
// program a signal ended.
#pragma once

namespace play_tool {

// Installs the noting handlers. Installed before the
// audio device opens, they also keep SDL from putting in its own, which turn
// both signals into a quit event that nothing here reads: SDL takes over only
// a signal left at its default. A signal the tool was started with ignored
// (a background job of a script, nohup) stays ignored.
void CatchStopSignals();

// The signal that asked playback to stop, or 0 while none has.
int StopSignal();

}  // namespace play_tool
