/*
 * Lists the viewable client windows in X stacking order and caches them between calls. Connection
 * subscribes to events on the root and on each client. Each list() call first drains those events
 * into stale flags. It then rereads only what is flagged: the stack (from
 * _NET_CLIENT_LIST_STACKING when a window manager checks out, else the root's children), then the
 * owner and the geometry of flagged entries. Each batch of requests costs one counted round trip.
 * X11WindowList serializes every call with its mutex and drops the connection after a failed list,
 * so the next call reconnects and rereads everything.
 */
#include "platform/linux/x11_window_list.h"

#include "platform/linux/x11_connection.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/read_file.h"
#include "platform/linux/x11_client_windows.h"

namespace brontel::platform {

namespace {

// xcb replies and events are malloc'd, so Reply frees them with std::free.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;

// Property changes cover the stacking list and the check property. Substructure notify brings the
// root's children's create, configure, map, destroy and reparent events. Structure notify brings
// the root's own resizes.
constexpr uint32_t kRootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE |
                                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_STRUCTURE_NOTIFY;
// Property changes catch WM_CLASS and _NET_WM_PID. Structure events include a client's own
// reparenting into or out of a frame.
constexpr uint32_t kClientEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// Fallback owner name, the kernel's comm for the pid with trailing newlines and NULs stripped. It
// is empty when the file cannot be read.
std::string processName(uint32_t pid) {
    auto text = base::readWholeFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

// Cache and event state on top of the shared X connection, used only under X11WindowList's mutex.
struct X11WindowList::Connection : X11Connection {
    xcb_atom_t wmState = XCB_NONE;
    // Reset at the start of each list() and read back by lastRoundTrips.
    int roundTrips = 0;

    // Cached state per client, keyed by client id in entries. The stale flags say which parts the
    // next list() must reread, and they start true so a new entry is read in full.
    struct Entry {
        xcb_window_t top = XCB_NONE;  // the root's child that holds it (its frame, or itself)
        std::string owner;
        std::optional<base::Rect> bounds;  // top-left convention, root coordinates
        bool viewable = false;
        bool propertiesStale = true;
        bool geometryStale = true;
        bool topStale = true;  // moved into (or out of) a frame since its top was read
    };
    std::unordered_map<xcb_window_t, Entry> entries;
    // Maps a frame (a top that differs from its client) back to its client, so events reported on
    // the frame reach the client's entry.
    std::unordered_map<xcb_window_t, xcb_window_t> clientOfTop;
    std::vector<xcb_window_t> stack;  // clients, bottom first
    bool stackStale = true;
    // Whether a window manager runs, read again only when its check window changes or goes.
    bool windowManagerStale = true;
    bool windowManagerPresent = false;
    // Watched for DestroyNotify once found, so the window manager's exit marks the stack stale.
    xcb_window_t checkWindow = XCB_NONE;
    bool managed = false;  // the stack comes from a window manager's list

    // The root's event mask is set here, before any read, so changes after connecting reach
    // drainEvents. Fails when connecting fails or WM_STATE cannot be interned.
    bool open(const std::string& display) {
        if (!connect(display)) return false;
        const uint32_t mask[] = {kRootEvents};
        xcb_change_window_attributes(xcb, root, XCB_CW_EVENT_MASK, mask);
        return internAtoms({{"WM_STATE", &wmState}}) && wmState != XCB_NONE;
    }

    // Looks a window up as a client first, then as a frame. Returns null for windows not in the
    // list, whose events are then ignored.
    Entry* entryFor(xcb_window_t w) {
        if (auto it = entries.find(w); it != entries.end()) return &it->second;
        if (auto top = clientOfTop.find(w); top != clientOfTop.end()) {
            if (auto it = entries.find(top->second); it != entries.end()) return &it->second;
        }
        return nullptr;
    }

    // What changed since the last look, from the events the server has sent.
    void drainEvents() {
        // Polls without blocking and takes only events already queued, so a call with nothing
        // changed makes no round trip.
        while (xcb_generic_event_t* raw = xcb_poll_for_event(xcb)) {
            Reply<xcb_generic_event_t> event(raw);
            // The high bit marks events sent through SendEvent; masking it handles them like
            // server events.
            switch (raw->response_type & 0x7F) {
                case XCB_PROPERTY_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(raw);
                    if (e->window == root) {
                        // A changed check property may mean a different window manager, and so a
                        // different source for the stack.
                        if (e->atom == ewmh._NET_SUPPORTING_WM_CHECK) windowManagerStale = true;
                        if (e->atom == ewmh._NET_CLIENT_LIST_STACKING ||
                            e->atom == ewmh._NET_SUPPORTING_WM_CHECK)
                            stackStale = true;
                    } else if (e->atom == XCB_ATOM_WM_CLASS || e->atom == ewmh._NET_WM_PID) {
                        // Either owner input changed; refreshProperties rereads both.
                        if (Entry* entry = entryFor(e->window)) entry->propertiesStale = true;
                    }
                    break;
                }
                case XCB_CONFIGURE_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(raw);
                    if (e->window == root) {
                        // Only the root's own ConfigureNotify lands here; it updates the height
                        // that primaryScreenHeight returns.
                        screenHeight = e->height;
                        break;
                    }
                    // Without a window manager's list, the root's own stacking is the order.
                    if (e->event == root && !managed) stackStale = true;
                    // Covers the client itself and, through entryFor, its frame. A frame that
                    // moves moves the client's root coordinates too.
                    if (Entry* entry = entryFor(e->window)) entry->geometryStale = true;
                    break;
                }
                case XCB_MAP_NOTIFY:
                case XCB_UNMAP_NOTIFY: {
                    // Same layout for the fields read here.
                    const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(raw);
                    // Map and unmap change the map state that refreshGeometry stores as viewable.
                    if (e->event == root && !managed) stackStale = true;
                    if (Entry* entry = entryFor(e->window)) entry->geometryStale = true;
                    break;
                }
                case XCB_CREATE_NOTIFY:
                    // Without a window manager's list, a new child of the root may be a client.
                    if (!managed) stackStale = true;
                    break;
                case XCB_DESTROY_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(raw);
                    // The check window's destruction is how a window manager's exit shows; the
                    // stack must then come from the root's children.
                    if (e->window == checkWindow && checkWindow != XCB_NONE) {
                        windowManagerStale = true;  // the window manager has gone
                        stackStale = true;
                    }
                    if (!managed) stackStale = true;
                    // Until the window manager's list drops it, it is simply not shown.
                    if (Entry* entry = entryFor(e->window)) entry->geometryStale = true;
                    break;
                }
                case XCB_REPARENT_NOTIFY: {
                    // Into a frame or out of one: whose client is where has changed.
                    const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(raw);
                    // Only the client's entry is marked. Its top is reread in readStack, which
                    // also rebuilds clientOfTop for the new frame.
                    if (auto it = entries.find(e->window); it != entries.end())
                        it->second.topStale = true;
                    stackStale = true;
                    break;
                }
                default:
                    break;  // errors for windows gone meanwhile, and the rest
            }
        }
    }

    // Answers from the cached result until a check-property change or the check window's
    // destruction marks it stale.
    bool hasWindowManager() {
        if (!windowManagerStale) return windowManagerPresent;
        windowManagerStale = false;
        windowManagerPresent = readWindowManager();
        return windowManagerPresent;
    }

    // The root's _NET_SUPPORTING_WM_CHECK must name a window whose own property names itself. A
    // failed read or a mismatch, such as a check window left behind, counts as no window manager.
    // Costs two counted round trips.
    bool readWindowManager() {
        xcb_window_t check = XCB_NONE, self = XCB_NONE;
        xcb_generic_error_t* error = nullptr;
        ++roundTrips;
        if (!xcb_ewmh_get_supporting_wm_check_reply(
                &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root), &check, &error)) {
            std::free(error);
            return false;
        }
        ++roundTrips;
        if (!xcb_ewmh_get_supporting_wm_check_reply(
                &ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check), &self, &error)) {
            std::free(error);
            return false;
        }
        if (self != check) return false;
        if (check != checkWindow) {
            // Its check window goes with it: that is how a window manager's end shows.
            checkWindow = check;
            const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_change_window_attributes(xcb, check, XCB_CW_EVENT_MASK, mask);
        }
        return true;
    }

    // For each client, the root's child that holds it: up the tree, every window a level at a time.
    std::vector<xcb_window_t> topsOf(const std::vector<xcb_window_t>& clients) {
        // A client's tops entry stays XCB_NONE when a tree query fails (the window is gone) or
        // when it lies more than eight levels deep. at holds the next window to query.
        std::vector<xcb_window_t> tops(clients.size(), XCB_NONE);
        std::vector<xcb_window_t> at = clients;
        // Each level sends every pending query before waiting for any reply, so a level costs one
        // round trip whatever the number of clients. For client C in frame F: level 0 finds parent
        // F, and level 1 finds parent root, so C's top is F.
        for (int depth = 0; depth < 8; ++depth) {
            std::vector<size_t> open;
            std::vector<xcb_query_tree_cookie_t> cookies;
            for (size_t i = 0; i < at.size(); ++i) {
                if (tops[i] != XCB_NONE || at[i] == XCB_NONE) continue;
                open.push_back(i);
                cookies.push_back(xcb_query_tree(xcb, at[i]));
            }
            if (open.empty()) break;
            ++roundTrips;
            for (size_t k = 0; k < open.size(); ++k) {
                Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, cookies[k], nullptr));
                const size_t i = open[k];
                if (!tree) {
                    at[i] = XCB_NONE;
                } else if (tree->parent == root) {
                    tops[i] = at[i];
                } else {
                    at[i] = tree->parent;
                }
            }
        }
        return tops;
    }

    // Rebuilds stack, entries and clientOfTop together. Returns false only when the root's tree
    // cannot be read.
    bool readStack() {
        std::vector<xcb_window_t> clients, tops;
        // Falls back to the root's children whenever there is no window manager or its stacking
        // list cannot be read.
        managed = false;
        if (hasWindowManager()) {
            xcb_ewmh_get_windows_reply_t list;
            ++roundTrips;
            if (xcb_ewmh_get_client_list_stacking_reply(
                    &ewmh, xcb_ewmh_get_client_list_stacking(&ewmh, screen), &list, nullptr)) {
                clients.assign(list.windows, list.windows + list.windows_len);
                xcb_ewmh_get_windows_reply_wipe(&list);
                managed = true;
                // Only new clients and those moved between frames need their top looked up.
                std::vector<xcb_window_t> unknown;
                for (xcb_window_t c : clients) {
                    auto it = entries.find(c);
                    // A cached client keeps its top unless a reparent marked it.
                    if (it == entries.end() || it->second.topStale) unknown.push_back(c);
                }
                const auto found = topsOf(unknown);
                std::unordered_map<xcb_window_t, xcb_window_t> topOf;
                for (size_t i = 0; i < unknown.size(); ++i) topOf[unknown[i]] = found[i];
                for (xcb_window_t c : clients) {
                    auto it = topOf.find(c);
                    // entries.at cannot throw here: any client absent from entries was put in
                    // unknown, and so it is in topOf.
                    tops.push_back(it != topOf.end() ? it->second : entries.at(c).top);
                }
            }
        }
        if (!managed) {
            ++roundTrips;
            // The root's children come bottom first, so they give both the tops and the order. The
            // loop below pairs clients[i] with tops[i] and skips XCB_NONE.
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(xcb, xcb_query_tree(xcb, root), nullptr));
            if (!tree) return false;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            tops.assign(children, children + xcb_query_tree_children_length(tree.get()));
            clients = x11::clientWindows(xcb, wmState, tops);
            ++roundTrips;  // at least one level of the search
        }

        // Entries for clients no longer listed are dropped here. A client listed twice is kept
        // once, at its first and lowest position.
        std::unordered_map<xcb_window_t, Entry> kept;
        clientOfTop.clear();
        stack.clear();
        for (size_t i = 0; i < clients.size(); ++i) {
            const xcb_window_t c = clients[i];
            if (c == XCB_NONE || kept.count(c)) continue;
            auto old = entries.find(c);
            Entry entry;
            if (old != entries.end()) {
                entry = std::move(old->second);
            } else {
                // Events first, then the reads below: nothing changes unseen in between.
                const uint32_t mask[] = {kClientEvents};
                xcb_change_window_attributes(xcb, c, XCB_CW_EVENT_MASK, mask);
            }
            // A new frame means new root coordinates. A fresh entry is already geometry-stale.
            if (entry.top != tops[i]) entry.geometryStale = true;
            entry.top = tops[i];
            entry.topStale = false;
            // A client that is its own top needs no mapping, because entries already finds it.
            if (tops[i] != XCB_NONE && tops[i] != c) clientOfTop[tops[i]] = c;
            kept.emplace(c, std::move(entry));
            stack.push_back(c);
        }
        entries = std::move(kept);
        stackStale = false;
        return true;
    }

    // Sends both requests for every stale entry before reading any reply, at one round trip in
    // all. The Entry pointers stay valid because nothing is inserted or erased in between.
    void refreshProperties() {
        struct Pending {
            Entry* entry;
            xcb_get_property_cookie_t wmClass, pid;
        };
        std::vector<Pending> pending;
        for (auto& [w, entry] : entries) {
            if (!entry.propertiesStale) continue;
            pending.push_back(
                {&entry, xcb_get_property(xcb, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                 xcb_ewmh_get_wm_pid(&ewmh, w)});
        }
        if (pending.empty()) return;
        ++roundTrips;
        for (auto& p : pending) {
            Reply<xcb_get_property_reply_t> cls(xcb_get_property_reply(xcb, p.wmClass, nullptr));
            uint32_t pid = 0;
            const bool hasPid = xcb_ewmh_get_wm_pid_reply(&ewmh, p.pid, &pid, nullptr) == 1;
            std::string owner;
            if (cls && cls->format == 8) {
                // "instance\0class\0": the class names the application.
                const auto* text = static_cast<const char*>(xcb_get_property_value(cls.get()));
                const std::string_view bytes(
                    text, static_cast<size_t>(xcb_get_property_value_length(cls.get())));
                // For "xterm\0XTerm\0" the first NUL is at 5, rest is "XTerm\0", and the owner is
                // "XTerm". With no NUL at all, the owner stays empty.
                const auto nul = bytes.find('\0');
                if (nul != std::string_view::npos) {
                    auto rest = bytes.substr(nul + 1);
                    owner = std::string(rest.substr(0, rest.find('\0')));
                }
            }
            if (owner.empty() && hasPid) owner = processName(pid);
            p.entry->owner = std::move(owner);
            p.entry->propertiesStale = false;
        }
    }

    // Same batching as refreshProperties. Translating the client's (0,0) to the root gives its own
    // top-left inside any frame, so bounds leave out the decorations.
    void refreshGeometry() {
        struct Pending {
            xcb_window_t window;
            Entry* entry;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
            xcb_translate_coordinates_cookie_t origin;
        };
        std::vector<Pending> pending;
        for (auto& [w, entry] : entries) {
            if (!entry.geometryStale) continue;
            pending.push_back({w, &entry, xcb_get_window_attributes(xcb, w),
                               xcb_get_geometry(xcb, w),
                               xcb_translate_coordinates(xcb, w, root, 0, 0)});
        }
        if (pending.empty()) return;
        ++roundTrips;
        for (auto& p : pending) {
            Reply<xcb_get_window_attributes_reply_t> attrs(
                xcb_get_window_attributes_reply(xcb, p.attributes, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(xcb, p.geometry, nullptr));
            Reply<xcb_translate_coordinates_reply_t> origin(
                xcb_translate_coordinates_reply(xcb, p.origin, nullptr));
            // A failed read (window gone) leaves viewable false, so the window is left out of the
            // list until a later read succeeds.
            p.entry->viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            if (geometry && origin) {
                p.entry->bounds = base::Rect{{double(origin->dst_x), double(origin->dst_y)},
                                             {double(geometry->width), double(geometry->height)}};
            } else {
                p.entry->bounds.reset();
            }
            p.entry->geometryStale = false;
        }
    }

    // Order matters: events first so the flags are current, then the stack, which creates and
    // subscribes new entries, then their properties and geometry. Returns nothing on any failure,
    // and the caller then drops the connection.
    std::optional<std::vector<session::ListedWindow>> list() {
        roundTrips = 0;
        drainEvents();
        if (stackStale && !readStack()) return std::nullopt;
        refreshProperties();
        refreshGeometry();
        // What the reads above brought in.
        drainEvents();
        // Replies may have been lost on a failed connection, so no list is returned.
        if (xcb_connection_has_error(xcb)) return std::nullopt;
        std::vector<session::ListedWindow> out;
        // Walks from the top down, so the first output is top-most. The layer keeps the
        // bottom-first index: with three clients the top one gets 2, even when lower ones are
        // skipped.
        for (size_t i = stack.size(); i-- > 0;) {
            // Cannot throw: readStack adds every stack element to entries.
            const Entry& e = entries.at(stack[i]);
            if (!e.viewable) continue;
            out.push_back(
                {e.owner, e.bounds, static_cast<int64_t>(i), static_cast<int64_t>(stack[i])});
        }
        return out;
    }
};

X11WindowList::X11WindowList(std::string display) : display_(std::move(display)) {}

X11WindowList::~X11WindowList() = default;

// Keeps the connection while it has no error. Otherwise it discards it, cache included, so a new
// connection starts with everything stale.
bool X11WindowList::ensureConnected() {
    if (connection_ && !xcb_connection_has_error(connection_->xcb)) return true;
    connection_.reset();
    auto fresh = std::make_unique<Connection>();
    if (!fresh->open(display_)) return false;
    connection_ = std::move(fresh);
    return true;
}

std::optional<std::vector<session::ListedWindow>> X11WindowList::onScreenWindows() {
    std::lock_guard lock(mutex_);
    if (!ensureConnected()) return std::nullopt;
    auto windows = connection_->list();
    // The next call reconnects and rereads everything.
    if (!windows) connection_.reset();
    return windows;
}

double X11WindowList::primaryScreenHeight() {
    std::lock_guard lock(mutex_);
    if (!ensureConnected()) return 0;
    // Applies already queued events, such as a root resize, without a round trip.
    connection_->drainEvents();
    return connection_->screenHeight;
}

int X11WindowList::lastRoundTrips() const {
    std::lock_guard lock(mutex_);
    // Zero when no connection exists, as after a failed list dropped it.
    return connection_ ? connection_->roundTrips : 0;
}

}  // namespace brontel::platform
