/*
 * Watches the X display for Esc on a connection and thread of its own, and looks up the active
 * window's process. start checks for XInput 2 and selects raw key presses on the root window, plus
 * property changes when a window-change callback is given. It then opens a wake pipe and starts
 * run, which drains events and blocks in poll on the X socket and the pipe. stop writes to the
 * pipe, joins the thread and releases the connection and pipe. x11ActiveWindowPid opens its own
 * short-lived connection.
 */
#include "ui/x11_escape_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brontel::ui {

namespace {

constexpr uint32_t kEscapeKeysym = 0xff1b;  // XK_Escape

// Every keycode that carries the Esc keysym in the current keyboard mapping.
std::vector<uint32_t> escapeKeycodes(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr),
        &std::free);
    std::vector<uint32_t> out;
    if (!reply) return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int per = reply->keysyms_per_keycode;
    // Keysyms arrive as one row of keysyms_per_keycode entries per keycode; the break adds each
    // keycode once even when Esc appears in several columns.
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < per; ++i)
            if (syms[k * per + i] == kEscapeKeysym) {
                out.push_back(first + k);
                break;
            }
    return out;
}

uint32_t internAtom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
}

// The first 32-bit value of a property, when it has one.
std::optional<uint32_t> cardinalProperty(xcb_connection_t* c, xcb_window_t w, uint32_t atom,
                                         uint32_t type) {
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, type, 0, 1), nullptr),
        &std::free);
    // Asks for a single 32-bit unit; a reply in another format, or shorter than 4 bytes, counts as
    // no value.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

std::optional<int> x11ActiveWindowPid(const std::string& display) {
    // An empty name passes null, which makes xcb use the DISPLAY environment variable; the
    // unique_ptr then disconnects on every return.
    auto* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(c, &xcb_disconnect);
    if (!c || xcb_connection_has_error(c)) return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto window =
        cardinalProperty(c, root, internAtom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    const auto pid = cardinalProperty(c, *window, internAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0) return std::nullopt;
    return int(*pid);
}

std::string processName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A missing /proc entry leaves the stream failed and name empty.
    std::getline(in, name);
    return name;
}

X11EscapeMonitor::X11EscapeMonitor(std::function<void()> onEscape,
                                   std::function<void()> onActiveWindowChanged)
    : onEscape_(std::move(onEscape)), onActiveWindowChanged_(std::move(onActiveWindowChanged)) {}

X11EscapeMonitor::~X11EscapeMonitor() {
    stop();
}

bool X11EscapeMonitor::start(const std::string& display) {
    if (running()) return true;
    auto* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        return false;
    }
    std::unique_ptr<xcb_input_xi_query_version_reply_t, decltype(&std::free)> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr),
        &std::free);
    if (!version || version->major_version < 2) {
        xcb_disconnect(c);
        return false;
    }
    xiOpcode_ = ext->major_opcode;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(c, root, 1, &mask.head);
    if (onActiveWindowChanged_) {
        activeWindowAtom_ = internAtom(c, "_NET_ACTIVE_WINDOW");
        // Only this connection's own interest in the root window changes.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    }
    // Flushed so the selections reach the server before the thread starts waiting.
    xcb_flush(c);
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        xcb_disconnect(c);
        return false;
    }
    // connection_ and the thread are set only after every check has passed; each earlier failure
    // disconnects and leaves the monitor stopped.
    connection_ = c;
    thread_ = std::thread([this] { run(); });
    return true;
}

void X11EscapeMonitor::stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    // Any byte makes the pipe's read end readable, which ends run's poll. The connection is
    // released only after join, because run uses it until then.
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &byte, 1);
    thread_.join();
    xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
    connection_ = nullptr;
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    wakeFds_[0] = wakeFds_[1] = -1;
}

void X11EscapeMonitor::run() {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    // The Esc keycodes are looked up once here, so a keyboard remap after start is not seen; if
    // none are found, onEscape_ is never called.
    const auto escapes = escapeKeycodes(c);
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    for (;;) {
        // Events xcb has already read into its buffer are handled before polling, because poll on
        // the socket would not report them.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(ev, &std::free);
            // The top bit of response_type marks an event sent by another client, so it is masked
            // off.
            if ((ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                auto* prop = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (onActiveWindowChanged_ && activeWindowAtom_ != XCB_ATOM_NONE &&
                    prop->atom == activeWindowAtom_)
                    onActiveWindowChanged_();
                continue;
            }
            if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) continue;
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
            if (ge->extension != xiOpcode_ || ge->event_type != XCB_INPUT_RAW_KEY_PRESS) continue;
            auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
            for (uint32_t k : escapes)
                if (raw->detail == k) onEscape_();
        }
        // A broken connection ends the thread, but running() still reports true until stop joins
        // it.
        if (xcb_connection_has_error(c)) return;
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace brontel::ui
