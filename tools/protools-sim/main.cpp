// A stand-in for Pro Tools on X11: a process named ProTools that shows top-level windows with the
// titles it is given ("Edit: Reel 3", "Mix: Reel 3", …) and changes them when told on stdin.
//
//   ProTools [--stay] [TITLE…]        one window per TITLE, in order (the last one on top)
//
// Commands on stdin, one per line; each is answered on stdout once the X server has applied it:
//   open TITLE          a new window on top                  -> "ok INDEX"
//   title INDEX TITLE   set _NET_WM_NAME and WM_NAME          -> "ok"
//   wmname INDEX TITLE  set only WM_NAME (an older client)    -> "ok"
//   untitle INDEX       remove both names                     -> "ok"
//   raise INDEX         put the window on top of the stack    -> "ok"
//   hide INDEX          unmap the window                      -> "ok"
//   show INDEX          map it again                          -> "ok"
//   close INDEX         destroy the window                    -> "ok"
//   video open [X Y W H]  the video window ("Avid Video Engine"; 960x540 at 200,150 by default)
//                                                             -> "ok ID" (its X window id)
//   video move X Y      move it (top-left of the screen)      -> "ok"
//   video resize W H    resize it                             -> "ok"
//   video hide / video show   unmap / map it                  -> "ok"
//   video close         destroy it                            -> "ok"
//   video recreate      destroy it and open a new one in its place, as Pro Tools does when the
//                       video engine restarts                 -> "ok ID" (a new id)
//   quit                end                                   -> "bye"
// A bad command gets "error TEXT". "ready PID" is printed when the first windows are shown. The
// program ends at "quit", when the X connection is lost, and at the end of stdin unless --stay.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// WM_NORMAL_HINTS as ICCCM lays it out (xcb-icccm is not needed for one property).
struct xcb_size_hints_like {
    uint32_t flags;
    int32_t x, y, width, height;
    int32_t minWidth, minHeight, maxWidth, maxHeight;
    int32_t widthInc, heightInc;
    int32_t minAspectNum, minAspectDen, maxAspectNum, maxAspectDen;
    int32_t baseWidth, baseHeight;
    uint32_t winGravity;
};

xcb_connection_t* conn = nullptr;
xcb_screen_t* screen = nullptr;
int screenIndex = 0;
xcb_ewmh_connection_t ewmh;
std::vector<xcb_window_t> windows;  // by index; XCB_NONE once closed
xcb_window_t video = XCB_NONE;
struct {
    int16_t x = 200, y = 150;
    uint16_t width = 960, height = 540;
} videoGeometry;

void reply(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Makes sure the server has handled everything sent so far.
bool syncServer() {
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), &error));
    std::free(error);
    return !xcb_connection_has_error(conn);
}

// WM_NAME is Latin-1 by convention; a title that does not fit is written as UTF-8 instead.
void setLegacyName(xcb_window_t w, std::string_view title) {
    std::string latin1;
    bool fits = true;
    for (size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        if (c < 0x80) {
            latin1.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < title.size()) {
            latin1.push_back(static_cast<char>(((c & 0x03) << 6) | (title[++i] & 0x3F)));
        } else {
            fits = false;
            break;
        }
    }
    const std::string_view bytes = fits ? std::string_view(latin1) : title;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME,
                        fits ? xcb_atom_t{XCB_ATOM_STRING} : ewmh.UTF8_STRING, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
}

void setTitle(xcb_window_t w, std::string_view title) {
    xcb_ewmh_set_wm_name(&ewmh, w, static_cast<uint32_t>(title.size()), title.data());
    setLegacyName(w, title);
}

size_t openWindow(std::string_view title) {
    const xcb_window_t w = xcb_generate_id(conn);
    const auto n = static_cast<int16_t>(windows.size());
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root,
                      static_cast<int16_t>(40 + 30 * n), static_cast<int16_t>(40 + 30 * n), 640,
                      360, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    setTitle(w, title);
    xcb_ewmh_set_wm_pid(&ewmh, w, static_cast<uint32_t>(getpid()));
    static const char wmClass[] = "ProTools\0Pro Tools";  // instance, then class
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(std::strlen(host)), host);
    }
    xcb_map_window(conn, w);
    windows.push_back(w);
    return windows.size() - 1;
}

// The video engine's window: another application name (the class part of WM_CLASS), same process.
xcb_window_t openVideoWindow() {
    const xcb_window_t w = xcb_generate_id(conn);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, videoGeometry.x, videoGeometry.y,
                      videoGeometry.width, videoGeometry.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    setTitle(w, "Video");
    xcb_ewmh_set_wm_pid(&ewmh, w, static_cast<uint32_t>(getpid()));
    static const char wmClass[] = "Avid Video Engine\0Avid Video Engine";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    // Placed where asked, not where a window manager would choose.
    xcb_size_hints_like hints{};
    hints.flags = 1 | 2 | 4 | 8;  // USPosition, USSize, PPosition, PSize
    hints.x = videoGeometry.x;
    hints.y = videoGeometry.y;
    hints.width = videoGeometry.width;
    hints.height = videoGeometry.height;
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, sizeof hints / 4, &hints);
    xcb_map_window(conn, w);
    return w;
}

// Colour bars, so that the picture shows for what it is on a dark desktop and a band laid over its
// bottom is easy to judge by eye.
void paintVideo(xcb_window_t w) {
    if (screen->root_depth < 24) return;  // pixel values below are 8-bit RGB
    auto geometry = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), nullptr);
    if (!geometry) return;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    static const uint32_t bars[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000,
                                    0xC000C0, 0xC00000, 0x0000C0};
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, w, 0, nullptr);
    const int barHeight = height * 2 / 3;
    for (int i = 0; i < 7; ++i) {
        const uint32_t colour[] = {bars[i]};
        xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, colour);
        const int x0 = width * i / 7, x1 = width * (i + 1) / 7;
        const xcb_rectangle_t r = {static_cast<int16_t>(x0), 0, static_cast<uint16_t>(x1 - x0),
                                   static_cast<uint16_t>(barHeight)};
        xcb_poly_fill_rectangle(conn, w, gc, 1, &r);
    }
    const uint32_t dark[] = {0x202020};
    xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, dark);
    const xcb_rectangle_t lower = {0, static_cast<int16_t>(barHeight), static_cast<uint16_t>(width),
                                   static_cast<uint16_t>(height - barHeight)};
    xcb_poly_fill_rectangle(conn, w, gc, 1, &lower);
    xcb_free_gc(conn, gc);
    xcb_flush(conn);
}

void withdraw(xcb_window_t w) {
    xcb_unmap_window(conn, w);
    // A managed window leaves the window manager's hands only through a synthetic unmap.
    xcb_unmap_notify_event_t unmap{};
    unmap.response_type = XCB_UNMAP_NOTIFY;
    unmap.event = screen->root;
    unmap.window = w;
    xcb_send_event(conn, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&unmap));
}

bool parseNumbers(std::string_view text, std::vector<long>& out, size_t count) {
    out.clear();
    std::string rest(text);
    const char* p = rest.c_str();
    while (*p) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p) return false;
        out.push_back(v);
        p = end;
        while (*p == ' ') ++p;
    }
    return out.size() == count;
}

// Returns false when the program must end.
bool handleVideo(std::string_view args) {
    const auto space = args.find(' ');
    const std::string_view verb = args.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view{} : args.substr(space + 1);
    std::vector<long> n;
    if (verb == "open" || verb == "recreate") {
        if (verb == "open" && !rest.empty()) {
            if (!parseNumbers(rest, n, 4) || n[2] <= 0 || n[3] <= 0) {
                reply("error usage: video open X Y W H");
                return true;
            }
            videoGeometry = {static_cast<int16_t>(n[0]), static_cast<int16_t>(n[1]),
                             static_cast<uint16_t>(n[2]), static_cast<uint16_t>(n[3])};
        }
        if (video != XCB_NONE) xcb_destroy_window(conn, video);
        video = openVideoWindow();
        if (!syncServer()) return false;
        reply("ok " + std::to_string(video));
        return true;
    }
    if (video == XCB_NONE) {
        reply("error no video window");
        return true;
    }
    if (verb == "move" || verb == "resize") {
        if (!parseNumbers(rest, n, 2) || (verb == "resize" && (n[0] <= 0 || n[1] <= 0))) {
            reply("error usage: video move X Y | video resize W H");
            return true;
        }
        if (verb == "move") {
            videoGeometry.x = static_cast<int16_t>(n[0]);
            videoGeometry.y = static_cast<int16_t>(n[1]);
            const uint32_t values[] = {static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1])};
            xcb_configure_window(conn, video, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        } else {
            videoGeometry.width = static_cast<uint16_t>(n[0]);
            videoGeometry.height = static_cast<uint16_t>(n[1]);
            const uint32_t values[] = {static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1])};
            xcb_configure_window(conn, video, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
        }
    } else if (verb == "hide") {
        withdraw(video);
    } else if (verb == "show") {
        xcb_map_window(conn, video);
    } else if (verb == "close") {
        xcb_destroy_window(conn, video);
        video = XCB_NONE;
    } else {
        reply("error unknown video command");
        return true;
    }
    if (!syncServer()) return false;
    reply("ok");
    return true;
}

// "INDEX REST" -> the window and the rest of the line.
std::optional<xcb_window_t> window(std::string_view& args) {
    const auto space = args.find(' ');
    const std::string number(args.substr(0, space));
    args = space == std::string_view::npos ? std::string_view{} : args.substr(space + 1);
    char* end = nullptr;
    const unsigned long i = std::strtoul(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || i >= windows.size() || windows[i] == XCB_NONE) {
        return std::nullopt;
    }
    return windows[i];
}

// Returns false when the program must end.
bool handle(const std::string& line) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    const auto space = text.find(' ');
    const std::string_view command = text.substr(0, space);
    std::string_view args =
        space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);

    if (command == "quit") {
        reply("bye");
        return false;
    }
    if (command == "video") return handleVideo(args);
    if (command == "open") {
        const size_t index = openWindow(args);
        if (!syncServer()) return false;
        reply("ok " + std::to_string(index));
        return true;
    }
    if (command == "title" || command == "wmname" || command == "untitle" || command == "raise" ||
        command == "hide" || command == "show" || command == "close") {
        const auto w = window(args);
        if (!w) {
            reply("error no such window");
            return true;
        }
        if (command == "title") {
            setTitle(*w, args);
        } else if (command == "wmname") {
            xcb_delete_property(conn, *w, ewmh._NET_WM_NAME);
            setLegacyName(*w, args);
        } else if (command == "untitle") {
            xcb_delete_property(conn, *w, ewmh._NET_WM_NAME);
            xcb_delete_property(conn, *w, XCB_ATOM_WM_NAME);
        } else if (command == "raise") {
            const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
            xcb_configure_window(conn, *w, XCB_CONFIG_WINDOW_STACK_MODE, above);
            // A window manager decides the stacking of its clients: ask it as a pager would.
            xcb_ewmh_request_change_active_window(&ewmh, screenIndex, *w,
                                                  XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  XCB_CURRENT_TIME, XCB_NONE);
        } else if (command == "hide") {
            withdraw(*w);
        } else if (command == "show") {
            xcb_map_window(conn, *w);
        } else {
            xcb_destroy_window(conn, *w);
            for (auto& known : windows) {
                if (known == *w) known = XCB_NONE;
            }
        }
        if (!syncServer()) return false;
        reply("ok");
        return true;
    }
    reply("error unknown command");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool stay = false;
    std::vector<std::string> titles;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--stay") {
            stay = true;
        } else if (std::string_view(argv[i]) == "--help") {
            std::puts("usage: ProTools [--stay] [TITLE...]   (commands on stdin: see the source)");
            return 0;
        } else {
            titles.emplace_back(argv[i]);
        }
    }

    // An X server resets itself when its last client leaves and refuses connections meanwhile,
    // so a refusal is retried for a few seconds.
    int screenNumber = 0;
    for (int attempt = 0;; ++attempt) {
        conn = xcb_connect(nullptr, &screenNumber);
        if (!xcb_connection_has_error(conn) || attempt == 100) break;
        xcb_disconnect(conn);
        usleep(50'000);
    }
    if (xcb_connection_has_error(conn)) {
        std::fprintf(stderr, "ProTools: cannot open the X display (%s, error %d)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "no DISPLAY",
                     xcb_connection_has_error(conn));
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
    screenIndex = screenNumber;
    if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(conn, &ewmh), nullptr)) {
        std::fprintf(stderr, "ProTools: cannot intern the EWMH atoms\n");
        return 1;
    }
    for (const auto& t : titles) openWindow(t);
    if (!syncServer()) return 1;
    reply("ready " + std::to_string(getpid()));

    std::string pending;
    bool inputOpen = true;
    for (;;) {
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, inputOpen ? 2 : 1, -1) < 0) continue;
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
            if ((event->response_type & 0x7F) == XCB_EXPOSE) {
                const auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
                if (e->window == video && e->count == 0) paintVideo(video);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(conn)) return 1;
        if (!inputOpen || fds[1].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (!stay) return 0;
            inputOpen = false;
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!handle(line)) return 0;
        }
    }
}
