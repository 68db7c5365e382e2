#pragma once

// Shared by the tests that run against a real X server: the Pro Tools stand-in driven through its
// standard input, and a private X server with or without a window manager.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "learn/ptsl_output.h"
#include "learn/query_test_support.h"

namespace brontel::testing {

using base::ChildProcess;

// The stand-in, driven through its standard input; every command waits for its answer, which
// comes once the X server has applied the change.
class ProToolsStandIn {
  public:
    explicit ProToolsStandIn(std::vector<std::string> titles, std::string display = {}) {
        process_.setExecutable(BRONTEL_PROTOOLS_SIM);
        process_.setArguments(std::move(titles));
        if (!display.empty()) {
            auto env = ChildProcess::currentEnvironment();
            ChildProcess::setVariable(env, "DISPLAY", display);
            process_.setEnvironment(std::move(env));
        }
        process_.setStandardInput(ChildProcess::Input::pipe);
        process_.setStandardOutput(ChildProcess::Output::pipe, [this](std::string_view bytes) {
            auto lines = accumulator_.extractLines(bytes);
            std::lock_guard lock(mutex_);
            for (auto& l : lines) replies_.push_back(std::move(l));
            cv_.notify_all();
        });
        started_ = process_.start();
        EXPECT_TRUE(started_);
        if (started_) {
            EXPECT_EQ(nextReply(), "ready " + std::to_string(process_.processId()));
        }
    }
    ~ProToolsStandIn() {
        process_.terminate();
        process_.waitForExit();
    }

    std::string command(const std::string& line) {
        if (!process_.writeInput(line + "\n")) return "(stand-in gone)";
        return nextReply();
    }
    // Ends the stand-in without reaping it: it stays a zombie until waited for.
    void quitWithoutReaping() { EXPECT_EQ(command("quit"), "bye"); }
    int pid() const { return process_.processId(); }

  private:
    std::string nextReply() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !replies_.empty(); })) {
            ADD_FAILURE() << "no answer from the stand-in";
            return {};
        }
        std::string r = replies_.front();
        replies_.erase(replies_.begin());
        return r;
    }

    brontel::learn::LineAccumulator accumulator_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> replies_;
    bool started_ = false;
    ChildProcess process_;  // last: its reader thread ends before what the handler touches goes
};

// Openbox names its check window before it handles requests, and drops the windows mapped in
// between: it is ready once a window of ours shows up in its client list.
inline bool windowManagerReady(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool ready = false;
    xcb_ewmh_connection_t ewmh;
    if (!xcb_connection_has_error(c) &&
        xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, w);
        xcb_flush(c);
        for (int i = 0; i < 100 && !ready; ++i) {
            xcb_ewmh_get_windows_reply_t list;
            if (xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, 0), &list,
                                               nullptr)) {
                ready = std::find(list.windows, list.windows + list.windows_len, w) !=
                        list.windows + list.windows_len;
                xcb_ewmh_get_windows_reply_wipe(&list);
            }
            if (!ready) usleep(10'000);
        }
        xcb_destroy_window(c, w);
        xcb_ewmh_connection_wipe(&ewmh);
    }
    xcb_disconnect(c);
    return ready;
}

// An X server of the test's own, so that no other test sees its window manager or its windows.
class PrivateXServer {
  public:
    // Starts Xvfb (and openbox when asked); `display` stays empty when that failed.
    explicit PrivateXServer(bool withWindowManager, int firstNumber = 240) {
        for (int n = firstNumber; n < firstNumber + 60 && display.empty(); ++n) {
            const std::string number = std::to_string(n);
            if (std::filesystem::exists("/tmp/.X11-unix/X" + number) ||
                std::filesystem::exists("/tmp/.X" + number + "-lock")) {
                continue;
            }
            server_ = std::make_unique<ChildProcess>();
            server_->setExecutable("/usr/bin/Xvfb");
            server_->setArguments(
                {":" + number, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
            if (!server_->start()) return;
            if (eventually([&] {
                    return !server_->isRunning() ||
                           std::filesystem::exists("/tmp/.X11-unix/X" + number);
                }) &&
                server_->isRunning()) {
                display = ":" + number;
            }
        }
        if (display.empty() || !withWindowManager) return;
        auto env = ChildProcess::currentEnvironment();
        ChildProcess::setVariable(env, "DISPLAY", display);
        windowManager_ = std::make_unique<ChildProcess>();
        windowManager_->setExecutable("/usr/bin/openbox");
        windowManager_->setEnvironment(env);
        if (!windowManager_->start() || !eventually([&] { return windowManagerReady(display); }))
            display.clear();
    }
    ~PrivateXServer() {
        for (ChildProcess* p : {windowManager_.get(), server_.get()}) {
            if (p && p->started()) {
                p->terminate();
                p->waitForExit();
            }
        }
    }
    // Ends the window manager: its clients go back to the root, undecorated.
    void stopWindowManager() {
        if (windowManager_ && windowManager_->started()) {
            windowManager_->terminate();
            windowManager_->waitForExit();
        }
    }
    static bool available() {
        return std::filesystem::exists("/usr/bin/Xvfb") &&
               std::filesystem::exists("/usr/bin/openbox");
    }

    std::string display;

  private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
};

}  // namespace brontel::testing
