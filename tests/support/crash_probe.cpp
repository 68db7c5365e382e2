// Crashes on purpose after installing the crash handler: `crash_probe <reports folder> <how>`.
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/crash_handler.h"

namespace {
// Not inlined, so the report's backtrace has a frame of its own to show.
[[gnu::noinline]] void crashBy(const std::string& how) {
    if (how == "segv") {
        // A real fault on a page we may not write (a null store would be caught earlier by
        // the undefined-behaviour checks of the sanitizer build).
        auto* page = static_cast<volatile char*>(
            ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        page[0] = 1;
    } else if (how == "abort") {
        std::abort();
    } else if (how == "fpe") {
        std::raise(SIGFPE);
    } else if (how == "bus") {
        std::raise(SIGBUS);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    brontel::support::CrashHandlerSettings settings;
    settings.reportsDirectory = argv[1];
    settings.appVersion = "0.1.0";
    settings.osDescription = brontel::support::operatingSystemDescription();
    if (!brontel::support::installCrashHandler(settings)) return 3;
    crashBy(argv[2]);
    return 0;
}
