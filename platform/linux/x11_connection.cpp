/*
 * Holds one xcb connection with its EWMH atom set: connect picks the screen xcb_connect chose,
 * internAtoms fills the EWMH set and any named atoms, and hasWindowManager relies on those atoms,
 * so the calls go in that order. The destructor wipes the EWMH data only when its replies were
 * read, and disconnects whenever xcb is set, including after a failed connect, since xcb_connect
 * returns an error connection rather than null.
 */
#include "platform/linux/x11_connection.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace brontel::platform {

X11Connection::~X11Connection() {
    if (ewmhReady) xcb_ewmh_connection_wipe(&ewmh);
    if (xcb) xcb_disconnect(xcb);
}

bool X11Connection::connect(const std::string& display) {
    xcb = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
    if (xcb_connection_has_error(xcb)) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    // Steps the roots iterator to the screen number xcb_connect reported; fewer screens than that
    // number gives false.
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root = it.data->root;
    screenHeight = it.data->height_in_pixels;
    return true;
}

bool X11Connection::internAtoms(std::initializer_list<std::pair<const char*, xcb_atom_t*>> named) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(xcb, &ewmh);
    std::vector<xcb_intern_atom_cookie_t> namedCookies;
    for (const auto& [name, atom] : named)
        namedCookies.push_back(
            xcb_intern_atom(xcb, 0, static_cast<uint16_t>(std::strlen(name)), name));
    // Every intern request is already sent before this first wait, so the EWMH and named atoms
    // share one round trip.
    ewmhReady = xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr) == 1;
    size_t i = 0;
    for (const auto& [name, atom] : named) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(xcb, namedCookies[i++], nullptr);
        *atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
    }
    return ewmhReady && !xcb_connection_has_error(xcb);
}

bool X11Connection::hasWindowManager() {
    xcb_window_t check = XCB_NONE;
    xcb_generic_error_t* error = nullptr;
    // Reads _NET_SUPPORTING_WM_CHECK on the root, then the same property on the window it names. A
    // manager counts only when that window names itself; a missing property or an unreadable
    // window gives false.
    if (!xcb_ewmh_get_supporting_wm_check_reply(
            &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check, &error)) {
        std::free(error);
        return false;
    }
    xcb_window_t self = XCB_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(
            &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &self, &error)) {
        std::free(error);
        return false;
    }
    return self == check;
}

}  // namespace brontel::platform
