/*
 * Sends EWMH requests over the application's XCB connection to move windows into or out of the
 * above state, restack them above a given sibling, read back their recorded state and the stacking
 * list, and set a Shape input region. Each public method fetches the connection first and returns
 * false, or an empty list, when Qt is not running on X11. Atoms are interned on every call. State
 * and restack requests go as client messages to the root window and are flushed at once.
 */
#include "windows/qt/window_levels.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace brontel::windows {

namespace {

xcb_connection_t* connection() {
    // Null when there is no QGuiApplication or the platform is not X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    // only_if_exists is 0, so a missing atom is created; a failed reply yields XCB_ATOM_NONE.
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    // Takes the root of the first screen listed in the setup.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data.data(), sizeof(uint32_t) * 5);
    // The substructure masks are what route the message to the window manager that manages the
    // root; propagate is 0.
    xcb_send_event(c, 0, rootOf(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace

bool WindowLevels::apply(QWidget& window, int64_t levelValue) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // Both raised levels exceed status (25), so they also map to above; normal (0) drops it.
    const bool above = levelValue >= level::status;
    // Before mapping, the flag is what the window manager reads; after, only the message counts.
    if (!window.windowHandle()) window.winId();
    window.windowHandle()->setFlag(Qt::WindowStaysOnTopHint, above);
    // A hidden window only gets the flag, which is read when it maps.
    if (!window.isVisible()) return true;
    constexpr uint32_t kRemove = 0, kAdd = 1, kFromApplication = 1;
    sendToRoot(c, static_cast<xcb_window_t>(window.winId()), atom(c, "_NET_WM_STATE"),
               {above ? kAdd : kRemove, atom(c, "_NET_WM_STATE_ABOVE"), 0, kFromApplication, 0});
    return true;
}

bool WindowLevels::restackAbove(QWidget& window, uint32_t sibling) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // Clears the above state first, so the window sits in the normal layer directly above the
    // sibling.
    apply(window, level::normal);
    constexpr uint32_t kFromApplication = 1;
    sendToRoot(c, static_cast<xcb_window_t>(window.winId()), atom(c, "_NET_RESTACK_WINDOW"),
               {kFromApplication, sibling, XCB_STACK_MODE_ABOVE, 0, 0});
    return true;
}

bool WindowLevels::isAbove(QWidget& window) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    const xcb_atom_t above = atom(c, "_NET_WM_STATE_ABOVE");
    auto cookie = xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                   atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    bool found = false;
    if (reply) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes give 3 atoms.
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n; ++i) found = found || atoms[i] == above;
        free(reply);
    }
    return found;
}

std::vector<uint32_t> WindowLevels::stacking() {
    std::vector<uint32_t> out;
    xcb_connection_t* c = connection();
    if (!c) return out;
    auto cookie = xcb_get_property(c, 0, rootOf(c), atom(c, "_NET_CLIENT_LIST_STACKING"),
                                   XCB_ATOM_WINDOW, 0, 4096);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_window_t));
        out.assign(ids, ids + n);
        free(reply);
    }
    return out;
}

bool WindowLevels::setInputHole(QWidget& window, const QRegion& hole) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // The input area is the whole window minus the hole: a 200x100 window with a hole at (0,0) of
    // 50x100 keeps (50,0) 150x100.
    const QRegion input = QRegion(QRect(QPoint(0, 0), window.size())).subtracted(hole);
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : input) {
        rects.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                         static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
    }
    // SET replaces the whole input shape instead of adding to it.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window.winId()), 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
    xcb_flush(c);
    return true;
}

}  // namespace brontel::windows
