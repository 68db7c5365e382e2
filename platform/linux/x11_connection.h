#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace brontel::platform {

// An xcb connection to one screen with the EWMH atoms: what every X11 adapter starts from.
struct X11Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    int screen = 0;
    xcb_window_t root = XCB_NONE;
    double screenHeight = 0;

    X11Connection() = default;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    ~X11Connection();

    // Connects to `display` (empty: $DISPLAY) and finds its root; false when unreachable.
    bool connect(const std::string& display);
    // Interns the EWMH atoms and the named ones in one round trip; false without the EWMH atoms.
    // A name the server does not know leaves its atom XCB_NONE.
    bool internAtoms(std::initializer_list<std::pair<const char*, xcb_atom_t*>> named = {});
    // A window manager that follows EWMH names a check window that names itself.
    bool hasWindowManager();
};

}  // namespace brontel::platform
