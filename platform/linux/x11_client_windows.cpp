/*
 * For each top-level window, finds the descendant carrying WM_STATE with a breadth-first search.
 * At each level, the property and tree requests for every candidate are sent before any reply is
 * read, so one level costs one round trip however many frames there are. The result keeps the
 * input order, and each top with no such descendant maps to itself.
 */
#include "platform/linux/x11_client_windows.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace brontel::platform::x11 {

namespace {
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Freer>;
}  // namespace

std::vector<xcb_window_t> clientWindows(xcb_connection_t* xcb, xcb_atom_t wmState,
                                        const std::vector<xcb_window_t>& tops) {
    // Depth 0 checks the tops themselves; children are expanded below depth 4, so windows down to
    // four levels under a top are examined.
    constexpr int kMaxFrameDepth = 4;
    std::vector<xcb_window_t> clients(tops.size(), XCB_NONE);
    struct Candidate {
        size_t top;
        xcb_window_t window;
    };
    std::vector<Candidate> level;
    for (size_t i = 0; i < tops.size(); ++i) level.push_back({i, tops[i]});
    for (int depth = 0; depth <= kMaxFrameDepth && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> stateCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const auto& c : level) {
            stateCookies.push_back(
                xcb_get_property(xcb, 0, c.window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
            treeCookies.push_back(xcb_query_tree(xcb, c.window));
        }
        std::vector<Candidate> next;
        for (size_t k = 0; k < level.size(); ++k) {
            xcb_generic_error_t* error = nullptr;
            Reply<xcb_get_property_reply_t> state(
                xcb_get_property_reply(xcb, stateCookies[k], &error));
            // A window destroyed meanwhile only leaves its replies null and its candidate skipped;
            // each error is freed here.
            std::free(std::exchange(error, nullptr));
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb, treeCookies[k], &error));
            std::free(error);
            const size_t top = level[k].top;
            // The first candidate of a top with WM_STATE at a level wins, and later candidates of
            // that top at the same level are ignored.
            if (clients[top] != XCB_NONE) continue;  // found at this level already
            if (state && state->type != XCB_NONE) {
                clients[top] = level[k].window;
                continue;
            }
            if (!tree || depth == kMaxFrameDepth) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int n = xcb_query_tree_children_length(tree.get());
            // Top of the frame's own stack first, as a client sits above its decorations.
            for (int j = n; j-- > 0;) next.push_back({top, children[j]});
        }
        level.clear();
        // Children queued before their top was resolved at this level are dropped here.
        for (const auto& c : next) {
            if (clients[c.top] == XCB_NONE) level.push_back(c);
        }
    }
    for (size_t i = 0; i < tops.size(); ++i) {
        if (clients[i] == XCB_NONE) clients[i] = tops[i];
    }
    return clients;
}

}  // namespace brontel::platform::x11
