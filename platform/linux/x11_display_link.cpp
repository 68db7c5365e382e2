/*
 * Builds a DisplayLink for an X11 window: a thread that calls back once per frame with a predicted
 * scan-out time in nanoseconds. makeX11DisplayLink opens a connection of its own and reads the
 * RandR refresh period, falling back to 60 Hz. It then returns a PresentLink, which owns that
 * connection and paces on Present CompleteNotify events, or a TimerLink, which drops the
 * connection and sleeps at the period. In both, start stops any earlier thread first and stop
 * joins the thread, so the callback does not run after stop returns.
 */
#include "platform/linux/x11_display_link.h"

#include <time.h>
#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brontel::platform {

namespace {

constexpr double kDefaultPeriodNs = 1e9 / 60;

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Falls back to the first screen's root when the geometry request fails, for example for a window
// id that no longer exists.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    auto cookie = xcb_get_geometry(c, window);
    if (auto* reply = xcb_get_geometry_reply(c, cookie, nullptr)) {
        const xcb_window_t root = reply->root;
        std::free(reply);
        return root;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    return xcb_setup_roots_iterator(setup).data->root;
}

// The screen's refresh rate as RandR reports it; 0 when it reports none.
double randrPeriodNs(xcb_connection_t* c, xcb_window_t root) {
    const auto* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return 0;
    auto cookie = xcb_randr_get_screen_info(c, root);
    auto* reply = xcb_randr_get_screen_info_reply(c, cookie, nullptr);
    if (!reply) return 0;
    const double rate = reply->rate;
    std::free(reply);
    // The rate is in hertz: 60 gives 1e9 / 60, about 16,666,667 ns.
    return rate > 0 ? 1e9 / rate : 0;
}

// Present: one NotifyMSC request per vblank; its CompleteNotify carries the vblank's UST.
class PresentLink final : public DisplayLink {
  public:
    // Takes ownership of c, which the destructor disconnects after stopping the thread.
    PresentLink(xcb_connection_t* c, xcb_window_t window, double fallbackPeriodNs)
        : c_(c), window_(window), periodNs_(fallbackPeriodNs) {}
    ~PresentLink() override {
        stop();
        xcb_disconnect(c_);
    }

    bool start(Callback callback) override {
        stop();
        // The checked request makes start fail for a window Present refuses; the special-event
        // registration routes this context's events to xcb_wait_for_special_event instead of the
        // general queue.
        eid_ = xcb_generate_id(c_);
        auto cookie = xcb_present_select_input_checked(c_, eid_, window_,
                                                       XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        if (auto* err = xcb_request_check(c_, cookie)) {
            std::free(err);
            return false;
        }
        special_ = xcb_register_for_special_xge(c_, &xcb_present_id, eid_, nullptr);
        running_ = true;
        thread_ = std::thread([this, cb = std::move(callback)] { run(cb); });
        return true;
    }

    void stop() override {
        if (!thread_.joinable()) return;
        running_ = false;
        // An immediate notification wakes the thread out of its wait.
        xcb_present_notify_msc(c_, window_, kWakeSerial, 0, 0, 0);
        xcb_flush(c_);
        thread_.join();
        // Deselection and unregistering come after the join, so the thread is no longer waiting on
        // special_ when it goes.
        xcb_present_select_input(c_, eid_, window_, 0);
        xcb_unregister_for_special_event(c_, special_);
        special_ = nullptr;
        xcb_flush(c_);
    }

    std::string_view kind() const override { return "X Present"; }
    double nominalPeriodNs() const override { return periodNs_.load(); }

  private:
    // run ignores any completion carrying this serial, so the wake request of stop never reaches
    // the callback.
    static constexpr uint32_t kWakeSerial = 0xfffffffe;

    void run(const Callback& cb) {
        uint32_t serial = 1;
        uint64_t lastUst = 0, lastMsc = 0;
        // Target 0 with divisor 1 and remainder 0 completes at the next vblank, which starts the
        // chain.
        xcb_present_notify_msc(c_, window_, serial, 0, 1, 0);
        xcb_flush(c_);
        while (running_) {
            xcb_generic_event_t* ev = xcb_wait_for_special_event(c_, special_);
            if (!ev) break;  // connection lost
            auto* ge = reinterpret_cast<xcb_present_generic_event_t*>(ev);
            if (ge->evtype == XCB_PRESENT_COMPLETE_NOTIFY) {
                auto* cn = reinterpret_cast<xcb_present_complete_notify_event_t*>(ev);
                if (cn->serial != kWakeSerial && running_) {
                    // A zero lastUst means no earlier frame; requiring both counters to grow skips
                    // a reset or repeated vblank. UST is in microseconds, so 33,334 µs over 2 MSCs
                    // gives d = 16,667,000 ns per frame.
                    if (lastUst != 0 && cn->msc > lastMsc && cn->ust > lastUst) {
                        // Smoothed: a server that stamps its vblanks late (a software one
                        // under load) must not swing the predicted scan-out.
                        const double d = static_cast<double>(cn->ust - lastUst) * 1000.0 /
                                         static_cast<double>(cn->msc - lastMsc);
                        // Only estimates between 1 ms and 100 ms are used, each moving the period
                        // 10% of the way: from 16.67e6 toward 20e6 it becomes 17.0e6.
                        if (d > 1e6 && d < 1e8) periodNs_ = periodNs_ + (d - periodNs_) * 0.1;
                    }
                    lastUst = cn->ust;
                    lastMsc = cn->msc;
                    // The vblank just passed; the next frame is scanned out one period later.
                    const uint64_t target =
                        cn->ust * 1000ull + static_cast<uint64_t>(periodNs_.load());
                    cb(target);
                    // Each completion asks for the very next MSC with a new serial, keeping one
                    // outstanding request per vblank.
                    xcb_present_notify_msc(c_, window_, ++serial, cn->msc + 1, 0, 0);
                    xcb_flush(c_);
                }
            }
            std::free(ev);
        }
    }

    xcb_connection_t* c_;
    xcb_window_t window_;
    uint32_t eid_ = 0;
    xcb_special_event_t* special_ = nullptr;
    std::atomic<bool> running_{false};
    // Atomic because nominalPeriodNs reads it from other threads while run updates it.
    std::atomic<double> periodNs_;
    std::thread thread_;
};

// Without Present: absolute sleeps on the monotonic clock at the screen's period.
class TimerLink final : public DisplayLink {
  public:
    explicit TimerLink(double periodNs) : periodNs_(periodNs) {}
    ~TimerLink() override { stop(); }

    bool start(Callback callback) override {
        stop();
        {
            std::lock_guard l(m_);
            running_ = true;
        }
        thread_ = std::thread([this, cb = std::move(callback)] { run(cb); });
        return true;
    }
    void stop() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard l(m_);
            running_ = false;
        }
        cv_.notify_all();
        thread_.join();
    }
    std::string_view kind() const override { return "minuterie RandR"; }
    double nominalPeriodNs() const override { return periodNs_; }

  private:
    // The period is fixed at construction; deadlines run on steady_clock, while the target passed
    // to the callback comes from CLOCK_MONOTONIC.
    void run(const Callback& cb) {
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(periodNs_));
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock l(m_);
        while (running_) {
            // The predicate makes wait_until return true only once stop has cleared running_; a
            // timeout returns false and fires a frame.
            if (cv_.wait_until(l, next, [this] { return !running_; })) break;
            // The mutex is released during the callback so stop can clear running_ without waiting
            // for it.
            l.unlock();
            const uint64_t now = monotonicNs();
            cb(now + static_cast<uint64_t>(periodNs_));
            l.lock();
            // With a 16.7 ms period, a 50 ms callback leaves next in the past, so the schedule
            // restarts one period from now.
            next += period;
            // After a stall, restart from now rather than firing a burst.
            if (next < std::chrono::steady_clock::now())
                next = std::chrono::steady_clock::now() + period;
        }
    }

    double periodNs_;
    std::mutex m_;
    std::condition_variable cv_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DisplayLink> makeX11DisplayLink(uint32_t window, const char* displayName,
                                                bool allowPresent) {
    // A connection of its own, which PresentLink's thread waits on and PresentLink owns.
    xcb_connection_t* c = xcb_connect(displayName, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    const xcb_window_t root = rootOf(c, window);
    double period = randrPeriodNs(c, root);
    // Accepts periods between 1 ms and 100 ms; anything else, including RandR's 0, becomes 60 Hz.
    if (!(period > 1e6 && period < 1e8)) period = kDefaultPeriodNs;

    // Window 0 leaves nothing to pace on, so the timer is used.
    if (allowPresent && window != 0) {
        const auto* ext = xcb_get_extension_data(c, &xcb_present_id);
        if (ext && ext->present) {
            auto cookie =
                xcb_present_query_version(c, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION);
            // Present is used only when the server answers the version query; otherwise the timer
            // serves.
            if (auto* reply = xcb_present_query_version_reply(c, cookie, nullptr)) {
                std::free(reply);
                return std::make_unique<PresentLink>(c, window, period);
            }
        }
    }
    // TimerLink needs no connection, so it is closed here.
    xcb_disconnect(c);
    return std::make_unique<TimerLink>(period);
}

}  // namespace brontel::platform
