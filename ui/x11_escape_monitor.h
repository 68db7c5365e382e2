#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// Sees the Esc key pressed anywhere on the X display without taking it from the application that
// has the focus: XInput2 raw key events selected on the root window, read on a connection of our
// own. No grab of any kind, so the focused application still gets its Esc. The same connection
// also reports when the window manager's active window changes (another application came to the
// front).
namespace brontel::ui {

// The process id of the window the window manager calls active (_NET_ACTIVE_WINDOW and its
// _NET_WM_PID); none without a display, a window manager or that property.
std::optional<int> x11ActiveWindowPid(const std::string& display = {});
// The process's name from /proc/<pid>/comm; empty when gone.
std::string processName(int pid);

class X11EscapeMonitor {
  public:
    // Both run on the monitor's thread; hop to the main thread from them.
    explicit X11EscapeMonitor(std::function<void()> onEscape,
                              std::function<void()> onActiveWindowChanged = {});
    ~X11EscapeMonitor();
    X11EscapeMonitor(const X11EscapeMonitor&) = delete;
    X11EscapeMonitor& operator=(const X11EscapeMonitor&) = delete;

    // False when there is no X display or no XInput 2 on it (then only Esc inside our own
    // windows is seen).
    bool start(const std::string& display = {});
    void stop();
    bool running() const { return thread_.joinable(); }

  private:
    void run();

    std::function<void()> onEscape_;
    std::function<void()> onActiveWindowChanged_;
    uint32_t activeWindowAtom_ = 0;
    void* connection_ = nullptr;  // xcb_connection_t
    int wakeFds_[2] = {-1, -1};
    uint8_t xiOpcode_ = 0;
    std::thread thread_;
};

}  // namespace brontel::ui
