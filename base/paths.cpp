/*
 * Finds the user's home, temporary and log folders from environment variables with fixed
 * fallbacks, and maps system paths under an optional test root.
 */
#include "base/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brontel::base {

namespace {
const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = nonEmptyEnv("HOME")) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path userTemporaryDirectory() {
    if (const char* tmp = nonEmptyEnv("TMPDIR")) return tmp;
    return "/tmp";
}

std::filesystem::path userLogDirectory() {
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is ignored in favour of ~/.local/state.
    if (const char* xdg = nonEmptyEnv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else {
        state = homeDirectory() / ".local" / "state";
    }
    return state / "Brontel";
}

std::filesystem::path systemPath(std::string_view absolutePath) {
    const char* root = nonEmptyEnv("BRONTEL_SYSTEM_ROOT");
    if (!root) return std::filesystem::path(absolutePath);
    std::string joined(root);
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    // Trailing slashes on the root are dropped and one is added only before a relative path: root
    // "/fake/" and "/etc/x" give "/fake/etc/x".
    if (absolutePath.empty() || absolutePath.front() != '/') joined += '/';
    joined += absolutePath;
    return joined;
}

}  // namespace brontel::base
