#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brontel::platform {

// Window stacking and activation on X11, by window id, for docking: a window manager decides the
// stacking of its clients, so requests go through it (EWMH client messages) when there is one, and
// straight to the server when there is none.
class X11WindowStacking {
  public:
    // `display` names the X display; empty means $DISPLAY.
    explicit X11WindowStacking(std::string display = {});
    ~X11WindowStacking();

    // Stacks `window` directly above `sibling`: _NET_RESTACK_WINDOW when the window manager
    // supports it, else a configure request with the sibling. False when it could not be sent.
    bool orderAbove(uint32_t window, uint32_t sibling);
    // Keeps `window` above every normal window (_NET_WM_STATE_ABOVE), or lets it go back.
    bool setAboveAll(uint32_t window, bool above);
    // Activates the top-most shown window of the process through _NET_ACTIVE_WINDOW; the window,
    // or nothing when the process shows none (or there is no window manager to ask).
    std::optional<uint32_t> activateTopmostWindowOf(int processId);

  private:
    struct Connection;
    bool ensureConnected();
    std::string display_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace brontel::platform
