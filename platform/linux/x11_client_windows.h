#pragma once

#include <xcb/xcb.h>

#include <vector>

namespace brontel::platform::x11 {

// A window manager that reparents puts each client inside a frame of its own; the root's
// children are then frames, which carry none of the client's properties. The client is the
// descendant that carries WM_STATE (as ICCCM finds it), searched a level at a time, every
// frame at once; a window with none below it is its own client (no window manager).
// One entry per top-level window, in the same order.
std::vector<xcb_window_t> clientWindows(xcb_connection_t* xcb, xcb_atom_t wmState,
                                        const std::vector<xcb_window_t>& tops);

}  // namespace brontel::platform::x11
