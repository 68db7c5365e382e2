#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/window_titles.h"

namespace brontel::platform {

// Window titles on X11: _NET_WM_NAME, else WM_NAME, of the top-level windows whose _NET_WM_PID is
// the process, top of the stack first. With a window manager the top-level windows are its client
// list; without one, the root's mapped children. Reading is always allowed; without a display the
// list cannot be read. The connection is opened on first use and again after it fails, so a
// display that comes up later is found.
class X11WindowTitles final : public session::WindowTitles {
  public:
    // `display` names the X display; empty means $DISPLAY.
    explicit X11WindowTitles(std::string display = {});
    ~X11WindowTitles() override;

    bool isTrusted() const override { return true; }
    std::optional<std::vector<std::optional<std::string>>> windowTitles(
        int processId) const override;

  private:
    struct Connection;
    std::string display_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Connection> connection_;
};

}  // namespace brontel::platform
