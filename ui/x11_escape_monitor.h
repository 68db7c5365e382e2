#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// Sees the Esc key pressed anywhere on the X display without taking it from the application that
// has the focus: XInput2 raw key events selected on the root window, read on a connection of our
// own. No grab of any kind, so the focused application still gets its Esc.
namespace brontel::ui {

class X11EscapeMonitor {
  public:
    // `onEscape` runs on the monitor's thread; hop to the main thread from it.
    explicit X11EscapeMonitor(std::function<void()> onEscape);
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
    void* connection_ = nullptr;  // xcb_connection_t
    int wakeFds_[2] = {-1, -1};
    uint8_t xiOpcode_ = 0;
    std::thread thread_;
};

}  // namespace brontel::ui
