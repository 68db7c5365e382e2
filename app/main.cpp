#include <cstdio>
#include <cstring>

#include "app/headless_app.h"
#include "app/windowed_app.h"
#include "platform/linux/single_instance.h"
#include "support/crash_handler.h"

namespace {
constexpr char kUsage[] =
    "Usage: brontel [--headless]\n"
    "  (none)      the waveform window, its tray menu and panels\n"
    "  --headless  serve the companion plug-in over its local socket with no window, until\n"
    "              SIGINT or SIGTERM\n";
}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "brontel: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }

    // Before anything that touches the log or the plug-in socket: a copy already running keeps
    // both, and this one only asks it to come forward.
    brontel::platform::SingleInstance instance;
    switch (instance.acquireOrHandOver()) {
        case brontel::platform::SingleInstance::Outcome::handedOver:
            return 0;
        case brontel::platform::SingleInstance::Outcome::otherRunning:
            std::fputs("brontel: another copy is already running and did not answer\n", stderr);
            return 0;
        case brontel::platform::SingleInstance::Outcome::first:
        case brontel::platform::SingleInstance::Outcome::unavailable:
            break;
    }

    // Only the copy that stays writes crash reports, and from here on anything may crash.
    if (!brontel::support::installCrashHandler({brontel::support::diagnosticReportsDirectory(),
                                                brontel::app::kAppVersion,
                                                brontel::support::operatingSystemDescription()})) {
        std::fputs("brontel: crash reports cannot be written (no reports folder)\n", stderr);
    }

    if (headless) return brontel::app::runHeadless(argc, argv, instance);
    return brontel::app::runWindowed(argc, argv, instance);
}
