/*
 * Self-pipe for SIGINT and SIGTERM: the handler only writes a byte to a non-blocking pipe, and the
 * event loop watches the read end, drains it and stops the application.
 */
#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace brontel::app {

namespace {

// Both ends stay -1 until the pipe is made; a negative read end means not made yet.
int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    // errno is saved and restored because write may change it inside the handler; if the pipe is
    // full the byte is simply dropped.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool installTerminationSignals() {
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

int terminationSignalFd() {
    return gSignalPipe[0];
}

void drainTerminationSignals() {
    char buf[64];
    // Reads until the non-blocking pipe is empty, so several signals give one wake-up.
    while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace brontel::app
