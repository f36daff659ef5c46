// How a run is stopped from outside. The first SIGINT, SIGTERM or SIGHUP
// asks every running image to stop: the work polls g_cancel, removes its
// temporaries and the process ends with the signal. A second one, of any of
// the three, removes the temporaries from the handler and ends the process
// at once. Either way the exit status follows the shell's convention,
// 128 + the signal.
#pragma once

#include <atomic>

namespace kocli {

// Turns true at the first stop signal.
extern std::atomic<bool> g_cancel;

// Installs the handlers of the stop signals.
void InstallStopHandlers();

// The signal that stopped the run, or 0.
int StopSignal();

// 128 + the stop signal (130 when the run was cancelled otherwise).
int StopExitCode();

// Ends the process as the stop signal would have, once the run has cleaned
// up: the default action is restored and the signal raised again, so that
// a calling shell sees the signal. Returns StopExitCode() where raising
// does not end the process.
int EndByStopSignal();

}  // namespace kocli
