/*
 * Reads the titles of the top-level windows an X11 process owns, in stacking order from the top.
 * windowTitles opens a Connection on first use, under the mutex, and asks it for titlesOf a
 * process id. titlesOf takes the stacked top-level windows and asks every window's _NET_WM_PID in
 * one batch. It then sends attribute and name requests for the matching windows before reading any
 * reply. Any failure or connection error yields no list and drops the connection, so the next call
 * connects afresh.
 */
#include "platform/linux/x11_window_titles.h"

#include "platform/linux/x11_connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "learn/ptsl_output.h"
#include "platform/linux/x11_client_windows.h"

namespace brontel::platform {

namespace {

// Replies and errors are plain malloc'd blocks.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;

// Property lengths count 32-bit units, so 4096 asks for at most 16 KiB; a longer title arrives cut
// to its first 16 KiB.
constexpr uint32_t kMaxTitleWords = 4096;  // 16 KiB is plenty for a window title

// Each byte is one Latin-1 code point: below 0x80 it is copied, above it becomes two UTF-8 bytes,
// e.g. 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool isAscii(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

struct X11WindowTitles::Connection : X11Connection {
    xcb_atom_t compoundText = XCB_NONE;
    xcb_atom_t wmState = XCB_NONE;

    bool open(const std::string& display) {
        return connect(display) &&
               internAtoms({{"COMPOUND_TEXT", &compoundText}, {"WM_STATE", &wmState}});
    }

    // Top-level windows, bottom of the stack first, each with the window to check for being
    // shown (XCB_NONE when the list holds shown windows only).
    struct TopLevel {
        xcb_window_t client = XCB_NONE;
        xcb_window_t shownBy = XCB_NONE;
    };
    // With a window manager, its stacking client list gives the clients directly, and no shown
    // check is needed. With no manager, or when that request fails, the root's direct children are
    // taken as frames and resolved to clients through WM_STATE. Each such client is then checked
    // for being viewable itself.
    std::optional<std::vector<TopLevel>> stackedTopLevels() {
        if (hasWindowManager()) {
            xcb_ewmh_get_windows_reply_t list;
            xcb_generic_error_t* error = nullptr;
            if (xcb_ewmh_get_client_list_stacking_reply(
                    &ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, screen), &list, &error)) {
                std::vector<TopLevel> windows;
                for (uint32_t i = 0; i < list.windows_len; ++i)
                    windows.push_back({list.windows[i], XCB_NONE});
                xcb_ewmh_get_windows_reply_wipe(&list);
                return windows;
            }
            std::free(error);
        }
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(xcb, xcb_query_tree(xcb, root), &error));
        std::free(error);
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const std::vector<xcb_window_t> frames(
            children, children + xcb_query_tree_children_length(tree.get()));
        const auto clients = x11::clientWindows(xcb, wmState, frames);
        std::vector<TopLevel> windows;
        // Shown when viewable: mapped, and so is its frame.
        for (const xcb_window_t client : clients) windows.push_back({client, client});
        return windows;
    }

    // Both replies are collected before choosing, so neither cookie is left pending on the
    // connection. _NET_WM_NAME wins when it is UTF8_STRING, 8-bit and valid UTF-8. Otherwise
    // WM_NAME is read by its type: STRING as Latin-1, UTF8_STRING if valid, compound text only if
    // ASCII. Any other case gives nullopt.
    std::optional<std::string> title(xcb_get_property_cookie_t netName,
                                     xcb_get_property_cookie_t wmName) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(xcb, netName, &error));
        // Frees the first error and resets the pointer, so the second reply's error is not
        // confused with it.
        std::free(std::exchange(error, nullptr));
        Reply<xcb_get_property_reply_t> legacy(xcb_get_property_reply(xcb, wmName, &error));
        std::free(error);
        auto bytes = [](const xcb_get_property_reply_t& r) {
            return std::string_view(static_cast<const char*>(xcb_get_property_value(&r)),
                                    static_cast<size_t>(xcb_get_property_value_length(&r)));
        };
        if (net && net->type == ewmh.UTF8_STRING && net->format == 8) {
            const auto text = bytes(*net);
            if (learn::isValidUtf8(text)) return std::string(text);
        }
        if (legacy && legacy->format == 8 && legacy->type != XCB_NONE) {
            const auto text = bytes(*legacy);
            if (legacy->type == XCB_ATOM_STRING) return latin1ToUtf8(text);
            if (legacy->type == ewmh.UTF8_STRING && learn::isValidUtf8(text))
                return std::string(text);
            // Compound text is only readable here when it is plain ASCII.
            if (legacy->type == compoundText && isAscii(text)) return std::string(text);
        }
        return std::nullopt;
    }

    std::optional<std::vector<std::optional<std::string>>> titlesOf(int processId) {
        auto windows = stackedTopLevels();
        if (!windows) return std::nullopt;

        // One round of requests for every window, then the replies: one round trip, not one per
        // window.
        std::vector<xcb_get_property_cookie_t> pidCookies;
        pidCookies.reserve(windows->size());
        for (const auto& w : *windows) pidCookies.push_back(xcb_ewmh_get_wm_pid(&ewmh, w.client));
        std::vector<TopLevel> mine;
        for (size_t i = 0; i < windows->size(); ++i) {
            uint32_t pid = 0;
            xcb_generic_error_t* error = nullptr;
            // A window with no _NET_WM_PID, or whose reply failed, is left out; the id is compared
            // as the unsigned 32-bit value the property holds.
            if (xcb_ewmh_get_wm_pid_reply(&ewmh, pidCookies[i], &pid, &error) &&
                pid == static_cast<uint32_t>(processId)) {
                mine.push_back((*windows)[i]);
            }
            std::free(error);
        }

        struct Pending {
            xcb_get_window_attributes_cookie_t attributes{};
            xcb_get_property_cookie_t netName{}, wmName{};
        };
        std::vector<Pending> pending;
        for (const auto& w : mine) {
            Pending p;
            // Only fallback windows get an attributes request; for client-list windows the cookie
            // stays unset and is never read.
            if (w.shownBy != XCB_NONE) p.attributes = xcb_get_window_attributes(xcb, w.shownBy);
            p.netName = xcb_get_property(xcb, 0, w.client, ewmh._NET_WM_NAME,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTitleWords);
            p.wmName = xcb_get_property(xcb, 0, w.client, XCB_ATOM_WM_NAME,
                                        XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTitleWords);
            pending.push_back(p);
        }
        std::vector<std::optional<std::string>> titles;
        // Top of the stack first, as the window list of an application reads front to back.
        for (size_t i = pending.size(); i-- > 0;) {
            bool shown = true;
            if (mine[i].shownBy != XCB_NONE) {
                xcb_generic_error_t* error = nullptr;
                Reply<xcb_get_window_attributes_reply_t> attrs(
                    xcb_get_window_attributes_reply(xcb, pending[i].attributes, &error));
                std::free(error);
                shown = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            }
            // Called before the shown check, so both name replies are taken off the connection
            // even for a window that is then dropped.
            auto t = title(pending[i].netName, pending[i].wmName);
            if (shown) titles.push_back(std::move(t));
        }
        // We select no events; anything queued is an error nobody asked for.
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) std::free(event);
        if (xcb_connection_has_error(xcb)) return std::nullopt;
        return titles;
    }
};

X11WindowTitles::X11WindowTitles(std::string display) : display_(std::move(display)) {}

X11WindowTitles::~X11WindowTitles() = default;

// connection_ is shared mutable state, so every call is serialized by mutex_. A failed open leaves
// connection_ empty and returns nullopt, so each call retries the display.
std::optional<std::vector<std::optional<std::string>>> X11WindowTitles::windowTitles(
    int processId) const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        auto fresh = std::make_unique<Connection>();
        if (!fresh->open(display_)) return std::nullopt;
        connection_ = std::move(fresh);
    }
    auto titles = connection_->titlesOf(processId);
    if (!titles || xcb_connection_has_error(connection_->xcb)) connection_.reset();
    return titles;
}

}  // namespace brontel::platform
