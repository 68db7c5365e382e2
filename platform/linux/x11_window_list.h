#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "session/video_window.h"

namespace brontel::platform {

// The on-screen windows on X11: the window manager's clients in its stacking order
// (_NET_CLIENT_LIST_STACKING), or without one the client of each of the root's children, viewable
// ones only. Owner name: the class part of WM_CLASS, else the process name of _NET_WM_PID. Bounds:
// the client window's own area in root coordinates, without the frame a window manager adds: the
// band docks onto the picture, and the title bar above it is no part of the picture. Layer: the
// stacking position, 0 at the bottom. Number: the client's window id.
//
// Reading every window's properties at each follow tick would cost a round trip per tick and more;
// instead the list is cached and kept current from events: the root's property changes (the
// stacking list), its children's configure, map and destroy events (frames moving), and each
// client's own property and structure events. A tick with nothing changed costs no round trip.
class X11WindowList final : public session::WindowList {
  public:
    // `display` names the X display; empty means $DISPLAY. Connects on first use, and again
    // after the connection fails.
    explicit X11WindowList(std::string display = {});
    ~X11WindowList() override;

    std::optional<std::vector<session::ListedWindow>> onScreenWindows() override;
    double primaryScreenHeight() override;

    // Round trips made by the last call to onScreenWindows (for tests and the benchmark).
    int lastRoundTrips() const;

  private:
    struct Connection;
    bool ensureConnected();
    std::string display_;
    mutable std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace brontel::platform
