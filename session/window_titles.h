#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brontel::session {

// Reads the titles of another application's windows (Accessibility on the desktop).
class WindowTitles {
  public:
    virtual ~WindowTitles() = default;
    // Whether this program may read other applications' windows; never prompts the user.
    virtual bool isTrusted() const = 0;
    // The titles of the windows of the process, front-most first; a title that cannot be read is
    // empty. The whole answer is empty when the list itself cannot be read.
    virtual std::optional<std::vector<std::optional<std::string>>> windowTitles(
        int processId) const = 0;
};

}  // namespace brontel::session
