#pragma once

// Shared by the end-to-end tests that start the real programs as child processes.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brontel::testing {

// The build tree, where ctest's environment says the programs are.
inline std::filesystem::path buildDir() {
    const char* dir = std::getenv("BRONTEL_BUILD_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// What a child needs to reach this test's X server: the display and, under a server with access
// control (a desktop session, xvfb-run), the authority file. Without XAUTHORITY the child would
// look in its own $HOME, which tests replace, so the parent's default file is named explicitly.
inline void passXEnvironment(std::vector<std::string>& env) {
    for (const char* name : {"DISPLAY", "XAUTHORITY", "XAUTHLOCALHOSTNAME"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const char* home = std::getenv("HOME");
    if (!std::getenv("XAUTHORITY") && home) {
        const auto fallback = std::filesystem::path(home) / ".Xauthority";
        std::error_code ec;
        if (std::filesystem::exists(fallback, ec)) env.push_back("XAUTHORITY=" + fallback.string());
    }
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Polls `done` until it holds; the limit only guards against a hang, it is not a timing check.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace brontel::testing
