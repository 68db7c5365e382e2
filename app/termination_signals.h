#pragma once

namespace brontel::app {

// SIGINT and SIGTERM only write a byte to a pipe; the event loop watches its read end and stops
// the application from there. False when the pipe or the handlers cannot be set up.
bool installTerminationSignals();
int terminationSignalFd();
void drainTerminationSignals();

}  // namespace brontel::app
