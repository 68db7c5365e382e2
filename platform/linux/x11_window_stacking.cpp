/*
 * Sends restack, keep-above and activation requests for X windows. It uses EWMH client messages
 * when a window manager is detected, and direct ConfigureWindow requests otherwise. Each public
 * call takes the mutex and reopens the connection when it is missing or failed. It then sends its
 * request and syncs, so the server has processed it before the call returns. Client messages only
 * reach the window manager, which acts on them in its own time.
 */
#include "platform/linux/x11_window_stacking.h"

#include "platform/linux/x11_connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace brontel::platform {

namespace {
// xcb replies and events are malloc'd, so Reply frees them with std::free.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;

// Requests from a pager or a taskbar, which window managers honour; an application's own requests
// may be refused under focus-stealing prevention.
constexpr xcb_ewmh_client_source_type_t kSource = XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER;
}  // namespace

struct X11WindowStacking::Connection : X11Connection {
    // Fails when connecting or interning the atoms fails.
    bool open(const std::string& display) { return connect(display) && internAtoms(); }

    // Reads _NET_SUPPORTED afresh on each call, at one round trip. Returns false without a window
    // manager or when the list cannot be read.
    bool supports(xcb_atom_t atom) {
        if (!hasWindowManager()) return false;
        xcb_ewmh_get_atoms_reply_t supported;
        if (!xcb_ewmh_get_supported_reply(&ewmh, xcb_ewmh_get_supported(&ewmh, screen), &supported,
                                          nullptr))
            return false;
        const bool found = std::find(supported.atoms, supported.atoms + supported.atoms_len,
                                     atom) != supported.atoms + supported.atoms_len;
        xcb_ewmh_get_atoms_reply_wipe(&supported);
        return found;
    }

    // Waits until the server has taken the requests: a caller may read the result at once.
    bool sync() {
        // The GetInputFocus reply arrives only after every earlier request has been processed.
        // Queued events are unused here, so they are freed.
        std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(xcb)) std::free(e);
        return !xcb_connection_has_error(xcb);
    }
};

X11WindowStacking::X11WindowStacking(std::string display) : display_(std::move(display)) {}
X11WindowStacking::~X11WindowStacking() = default;

// Keeps a connection without error, else opens a fresh one.
bool X11WindowStacking::ensureConnected() {
    if (connection_ && !xcb_connection_has_error(connection_->xcb)) return true;
    connection_.reset();
    auto fresh = std::make_unique<Connection>();
    if (!fresh->open(display_)) return false;
    connection_ = std::move(fresh);
    return true;
}

bool X11WindowStacking::orderAbove(uint32_t window, uint32_t sibling) {
    std::lock_guard lock(mutex_);
    if (!ensureConnected()) return false;
    Connection& c = *connection_;
    // When a window manager runs but lacks _NET_RESTACK_WINDOW, the configure request below goes
    // to the server and may be redirected to it.
    if (c.supports(c.ewmh._NET_RESTACK_WINDOW)) {
        xcb_ewmh_request_restack_window(&c.ewmh, c.screen, window, sibling, XCB_STACK_MODE_ABOVE);
    } else {
        // No window manager to ask: siblings under the root are stacked by the server itself.
        const uint32_t values[] = {sibling, XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c.xcb, window,
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    // True means the server took the request, not that the stacking changed.
    return c.sync();
}

bool X11WindowStacking::setAboveAll(uint32_t window, bool above) {
    std::lock_guard lock(mutex_);
    if (!ensureConnected()) return false;
    Connection& c = *connection_;
    if (!c.hasWindowManager()) {
        // Without a window manager, "above all" is simply the top of the stack now.
        if (!above) return true;
        const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c.xcb, window, XCB_CONFIG_WINDOW_STACK_MODE, values);
        return c.sync();
    }
    xcb_ewmh_request_change_wm_state(&c.ewmh, c.screen, window,
                                     above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                     c.ewmh._NET_WM_STATE_ABOVE, XCB_NONE, kSource);
    return c.sync();
}

std::optional<uint32_t> X11WindowStacking::activateTopmostWindowOf(int processId) {
    std::lock_guard lock(mutex_);
    if (!ensureConnected()) return std::nullopt;
    Connection& c = *connection_;
    if (!c.hasWindowManager()) return std::nullopt;
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_stacking_reply(
            &c.ewmh, xcb_ewmh_get_client_list_stacking(&c.ewmh, c.screen), &list, nullptr))
        return std::nullopt;
    const std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    // Every request goes out before any reply is read, so the scan costs one round trip after the
    // list read.
    std::vector<xcb_get_property_cookie_t> pids;
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    for (xcb_window_t w : windows) {
        pids.push_back(xcb_ewmh_get_wm_pid(&c.ewmh, w));
        attributes.push_back(xcb_get_window_attributes(c.xcb, w));
    }
    std::optional<xcb_window_t> topmost;
    for (size_t i = 0; i < windows.size(); ++i) {
        uint32_t pid = 0;
        const bool mine = xcb_ewmh_get_wm_pid_reply(&c.ewmh, pids[i], &pid, nullptr) &&
                          pid == static_cast<uint32_t>(processId);
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c.xcb, attributes[i], nullptr));
        // Bottom first: the last match is the top-most.
        if (mine && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) topmost = windows[i];
    }
    if (!topmost) return std::nullopt;
    // Uses the current time as the timestamp and names no currently active window.
    xcb_ewmh_request_change_active_window(&c.ewmh, c.screen, *topmost, kSource, XCB_CURRENT_TIME,
                                          XCB_NONE);
    if (!c.sync()) return std::nullopt;
    return *topmost;
}

}  // namespace brontel::platform
