// The window-title probe against a real X server and the Pro Tools stand-in (tools/protools-sim).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/child_process.h"
#include "base/manual_main_queue.h"
#include "base/read_file.h"
#include "learn/ptsl_output.h"
#include "learn/query_test_support.h"
#include "platform/linux/proc_running_applications.h"
#include "platform/linux/x11_window_titles.h"
#include "session/pro_tools_session_probe.h"
#include "session/x11_test_support.h"

using namespace brontel::session;
using brontel::base::ChildProcess;
using brontel::platform::ProcRunningApplications;
using brontel::platform::X11WindowTitles;
using brontel::testing::eventually;
using brontel::testing::ProToolsStandIn;
using brontel::testing::windowManagerReady;
using Sighting = ProToolsSessionProbe::Sighting;

namespace {

// Without permission the probe must not look, whatever the windows say.
class Untrusted final : public WindowTitles {
  public:
    explicit Untrusted(const WindowTitles& inner) : inner_(inner) {}
    // Always false, so against the wrapped reader the permission check is the only thing that
    // changes: the probe must answer unavailable even though real titles would come back.
    bool isTrusted() const override { return false; }
    std::optional<std::vector<std::optional<std::string>>> windowTitles(int pid) const override {
        return inner_.windowTitles(pid);
    }

  private:
    // Held by reference, so the wrapped reader must outlive this object; in the tests it is the
    // fixture's titles member.
    const WindowTitles& inner_;
};

// Reads /proc/<pid>/stat and returns the one-letter state that follows the command name. It
// searches for the last ')' because the name in parentheses may itself hold ')'. The state sits
// two characters past it, after a space: "123 (a) b) Z 1" gives 'Z'. An unreadable file becomes an
// empty string, and it and any text too short to reach the state give '?'.
char processState(int pid) {
    const std::string text =
        brontel::base::readWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Shares the X server named by the environment with other tests. SetUp skips when DISPLAY is unset
// or empty. It fails when a process already matches kProToolsBundleIdentifier, since the probe
// would sight that process instead of the one a test starts.
class SessionProbeOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            GTEST_SKIP() << "no X display: set DISPLAY (scripts/test.sh starts Xvfb when needed)";
        }
        ASSERT_TRUE(applications.runningApplications(kProToolsBundleIdentifier).empty())
            << "another ProTools process runs: these tests need to be the only one";
    }
    // Builds a fresh probe on each call, wired to the fixture's applications and queue and to
    // whichever reader the caller passes. Services keeps addresses, so the reader must outlive the
    // probe's use. A temporary such as Untrusted(titles) lives to the end of the full expression,
    // which covers the sight() call.
    ProToolsSessionProbe probe(const WindowTitles& windows) {
        ProToolsSessionProbe::Services services;
        services.applications = &applications;
        services.windows = &windows;
        services.mainQueue = &queue;
        return ProToolsSessionProbe(std::move(services));
    }
    // Uses the fixture's default X11WindowTitles, which takes its display from DISPLAY when it
    // connects.
    Sighting sight() { return probe(titles).sight(); }

    brontel::base::ManualMainQueue queue;
    ProcRunningApplications applications;
    X11WindowTitles titles;
};

}  // namespace

// Window titles parse as a prefix "Edit: " or "Mix: " followed by the session name. The name may
// be empty, and it keeps UTF-8 unchanged. Titles without a prefix give noSession, and the topmost
// matching window wins, so "Mix: Above" beats "Edit: Under".
TEST_F(SessionProbeOnX11, WindowTitlesOfTheRunningProTools) {
    struct Case {
        const char* name;
        std::vector<std::string> windows;  // created in order: the last one is on top
        Sighting expected;
    } cases[] = {
        {"mix window", {"Mix: Reel 3"}, Sighting::session("Reel 3")},
        {"edit window with an empty name", {"Edit: "}, Sighting::session("")},
        {"no window at all", {}, Sighting::noSession()},
        {"no session window", {"Pro Tools", "Bounce"}, Sighting::noSession()},
        {"top window first", {"Edit: Under", "Mix: Above"}, Sighting::session("Above")},
        {"UTF-8 name", {"Edit: Réel 3 — VF ✓"}, Sighting::session("Réel 3 — VF ✓")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of each iteration, before the next case creates its own, so only
        // one matching process is ever started at a time.
        ProToolsStandIn proTools(c.windows);
        EXPECT_EQ(sight(), c.expected);
    }
}

// Window indexes count from 0 in creation order, and "open" answers with the new index, here 1.
// After each command the sighting follows the topmost window that is shown, named and has a
// session prefix.
TEST_F(SessionProbeOnX11, FollowsTheWindowsAsTheyChange) {
    ProToolsStandIn proTools({"Edit: Reel 3"});
    EXPECT_EQ(sight(), Sighting::session("Reel 3"));
    EXPECT_EQ(proTools.command("title 0 Edit: Reel 4"), "ok");
    EXPECT_EQ(sight(), Sighting::session("Reel 4"));
    EXPECT_EQ(proTools.command("open Mix: Other"), "ok 1");
    EXPECT_EQ(sight(), Sighting::session("Other"));
    EXPECT_EQ(proTools.command("raise 0"), "ok");
    EXPECT_EQ(sight(), Sighting::session("Reel 4"));
    // An older client names its window through WM_NAME only, in Latin-1.
    EXPECT_EQ(proTools.command("wmname 0 Edit: Légère"), "ok");
    EXPECT_EQ(sight(), Sighting::session("Légère"));
    // A hidden window is not listed.
    EXPECT_EQ(proTools.command("hide 0"), "ok");
    // With window 0 hidden, window 1 is the only listed one.
    EXPECT_EQ(sight(), Sighting::session("Other"));
    EXPECT_EQ(proTools.command("show 0"), "ok");
    EXPECT_EQ(sight(), Sighting::session("Légère"));
    // A window without a name is passed over.
    EXPECT_EQ(proTools.command("untitle 0"), "ok");
    EXPECT_EQ(sight(), Sighting::session("Other"));
    EXPECT_EQ(proTools.command("close 1"), "ok");
    // Only the untitled window 0 is left, so the answer is noSession, not unavailable: the process
    // still runs. Closing window 0 as well keeps it that way.
    EXPECT_EQ(sight(), Sighting::noSession());
    EXPECT_EQ(proTools.command("close 0"), "ok");
    EXPECT_EQ(sight(), Sighting::noSession());
}

// Both processes match. The probe reads only the first entry that runningApplications returns, so
// "One" wins even though the second process's window is on top. The asserts pin that order:
// first's pid comes before second's.
TEST_F(SessionProbeOnX11, OnlyTheWindowsOfTheFirstProToolsCount) {
    ProToolsStandIn first({"Edit: One"});
    ProToolsStandIn second({"Edit: Two"});  // on top, but another process
    EXPECT_EQ(sight(), Sighting::session("One"));
    const auto apps = applications.runningApplications(kProToolsBundleIdentifier);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].processId, first.pid());
    EXPECT_EQ(apps[1].processId, second.pid());
    EXPECT_EQ(apps[0].bundleIdentifier, kProToolsBundleIdentifier);
}

TEST_F(SessionProbeOnX11, UnavailableWithoutProTools) {
    // No matching process gives unavailable, which is distinct from noSession.
    EXPECT_EQ(sight(), Sighting::unavailable());
    // A ProTools that has ended but was not yet reaped is not running either.
    ProToolsStandIn proTools({"Edit: Reel 3"});
    proTools.quitWithoutReaping();
    // Waits until /proc reports the zombie state 'Z', so the next check sees an ended but unreaped
    // process rather than one still exiting.
    ASSERT_TRUE(eventually([&] { return processState(proTools.pid()) == 'Z'; }));
    EXPECT_EQ(sight(), Sighting::unavailable());
}

TEST_F(SessionProbeOnX11, UnavailableWithoutADisplayOrPermission) {
    ProToolsStandIn proTools({"Edit: Reel 3"});
    X11WindowTitles nowhere(":9173");  // no such display
    EXPECT_EQ(probe(nowhere).sight(), Sighting::unavailable());
    EXPECT_EQ(probe(Untrusted(titles)).sight(), Sighting::unavailable());

    // $DISPLAY is read when connecting: without it, no answer; once it is back, the same reader
    // connects.
    const std::string display = std::getenv("DISPLAY");
    // Built while DISPLAY is still set, so the unavailable answer below can only come from the
    // variable being read at connect time. SetUp already skipped when DISPLAY was missing, so
    // getenv above was not null.
    X11WindowTitles fromEnvironment;
    ::unsetenv("DISPLAY");
    EXPECT_EQ(probe(fromEnvironment).sight(), Sighting::unavailable());
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(probe(fromEnvironment).sight(), Sighting::session("Reel 3"));
}

// A dotted identifier maps to its last component as the process name, and one without dots stays
// whole.
TEST(ProcRunningApplications, NamesAndThisProgramsOwnIdentifier) {
    EXPECT_EQ(ProcRunningApplications::processNameFor("com.avid.ProTools"), "ProTools");
    EXPECT_EQ(ProcRunningApplications::processNameFor("session_x11_tests"), "session_x11_tests");
    // Our own name is longer than the kernel keeps: the executable's name settles it.
    ProcRunningApplications applications;
    // /proc keeps at most 15 characters of a command name, so this 17-character name shows there
    // as "session_x11_tes". Finding this process's own pid shows the match is settled another way.
    const auto self = applications.runningApplications("session_x11_tests");
    ASSERT_FALSE(self.empty());
    EXPECT_NE(std::find_if(self.begin(), self.end(),
                           [](const RunningApplication& a) { return a.processId == ::getpid(); }),
              self.end());
    // A shorter prefix and a longer name both find nothing: the comparison is exact, not by
    // prefix.
    EXPECT_TRUE(applications.runningApplications("session_x11_test").empty());
    EXPECT_TRUE(applications.runningApplications("session_x11_testsX").empty());
}

namespace {}  // namespace

// With a window manager the top-level windows are its clients, stacked as it says: a private X
// server with openbox, so that no other test sees the window manager.
class SessionProbeUnderAWindowManager : public ::testing::Test {
  protected:
    // Skips when either program is missing. It tries display numbers 240 to 299 and passes over
    // any that already has a socket or lock file. On the first free one it starts a virtual
    // server, and the number is kept only if the server is still running once its socket appears.
    // The window manager is then started on that display alone.
    void SetUp() override {
        for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/openbox"}) {
            if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
        }
        ASSERT_TRUE(applications.runningApplications(kProToolsBundleIdentifier).empty());
        for (int n = 240; n < 300 && display.empty(); ++n) {
            const std::string number = std::to_string(n);
            if (std::filesystem::exists("/tmp/.X11-unix/X" + number) ||
                std::filesystem::exists("/tmp/.X" + number + "-lock")) {
                continue;
            }
            server = std::make_unique<ChildProcess>();
            server->setExecutable("/usr/bin/Xvfb");
            server->setArguments(
                {":" + number, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
            ASSERT_TRUE(server->start());
            // Stops waiting as soon as the server exits, so a server that failed on this number
            // does not cost the full wait. The isRunning check that follows tells that case apart
            // from the socket appearing.
            if (eventually([&] {
                    return !server->isRunning() ||
                           std::filesystem::exists("/tmp/.X11-unix/X" + number);
                }) &&
                server->isRunning()) {
                display = ":" + number;
            }
        }
        ASSERT_FALSE(display.empty()) << "could not start a private X server";
        // Only the window manager's environment gets the private DISPLAY. The test process's own
        // variable, and so the server other tests use, stays untouched.
        auto env = ChildProcess::currentEnvironment();
        ChildProcess::setVariable(env, "DISPLAY", display);
        windowManager.setExecutable("/usr/bin/openbox");
        windowManager.setEnvironment(env);
        ASSERT_TRUE(windowManager.start());
        // Waits for the window manager before any window is opened, so the windows the tests
        // create are managed from the start.
        ASSERT_TRUE(eventually([&] { return windowManagerReady(display); }));
        // Bound to the private display explicitly rather than read from DISPLAY.
        titles = std::make_unique<X11WindowTitles>(display);
    }
    void TearDown() override {
        // Stops the window manager before the server it is connected to. The null check and
        // started() cover a SetUp that skipped or failed before launching either one.
        for (ChildProcess* p : {&windowManager, server.get()}) {
            if (p && p->started()) {
                p->terminate();
                p->waitForExit();
            }
        }
    }
    // The window manager handles each change on its own time: wait until it shows.
    bool sees(const Sighting& expected) {
        ProToolsSessionProbe::Services services;
        services.applications = &applications;
        services.windows = titles.get();
        services.mainQueue = &queue;
        ProToolsSessionProbe probe(std::move(services));
        Sighting last;
        // last keeps the final sighting, so the failure message reports what was still seen when
        // eventually gave up.
        const bool ok = eventually([&] { return (last = probe.sight()) == expected; });
        if (!ok) ADD_FAILURE() << "still " << toString(last) << ", not " << toString(expected);
        return ok;
    }

    brontel::base::ManualMainQueue queue;
    ProcRunningApplications applications;
    std::string display;
    // Held through a pointer because a new process object is made for each candidate display
    // number.
    std::unique_ptr<ChildProcess> server;
    ChildProcess windowManager;
    std::unique_ptr<X11WindowTitles> titles;
};

// Here the stacking order comes from the window manager's client list. Once window 0 is hidden,
// renaming window 1 gives "Renamed". Closing window 1 then leaves only the hidden window 0, which
// does not count, so the answer is noSession.
TEST_F(SessionProbeUnderAWindowManager, ReadsTheClientsTopFirst) {
    ProToolsStandIn proTools({"Edit: Under", "Mix: Above"}, display);
    EXPECT_TRUE(sees(Sighting::session("Above")));
    EXPECT_EQ(proTools.command("raise 0"), "ok");
    EXPECT_TRUE(sees(Sighting::session("Under")));
    EXPECT_EQ(proTools.command("hide 0"), "ok");
    EXPECT_TRUE(sees(Sighting::session("Above")));
    EXPECT_EQ(proTools.command("title 1 Edit: Renamed"), "ok");
    EXPECT_TRUE(sees(Sighting::session("Renamed")));
    EXPECT_EQ(proTools.command("close 1"), "ok");
    EXPECT_TRUE(sees(Sighting::noSession()));
}

namespace {

// Hides the window manager's EWMH side: without its check window the probe cannot trust the client
// list and falls back to the root's children, which under this window manager are its frames.
void forgetWindowManagerCheck(const std::string& display) {
    // Opens a separate connection to the private server and deletes _NET_SUPPORTING_WM_CHECK from
    // the root window.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_ewmh_connection_t ewmh;
    ASSERT_TRUE(xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_delete_property(c, root, ewmh._NET_SUPPORTING_WM_CHECK);
    // The focus query is a round trip, so the delete has been processed by the server before this
    // returns and before the next sight runs. The reply itself is only freed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_ewmh_connection_wipe(&ewmh);
    xcb_disconnect(c);
}

}  // namespace

// A reparenting window manager that does not name itself: the titles are read from the client
// windows inside its frames, and only shown ones count.
TEST_F(SessionProbeUnderAWindowManager, FindsTheClientsInsideTheFramesWithoutEwmh) {
    ProToolsStandIn proTools({"Edit: Under", "Mix: Above"}, display);
    EXPECT_TRUE(sees(Sighting::session("Above")));
    forgetWindowManagerCheck(display);
    // The same answer before and after removing the check shows that the frame fallback finds the
    // clients inside the frames. The raise, the hide and a rename of window 1 to a title without a
    // session prefix then drive that fallback down to noSession.
    EXPECT_TRUE(sees(Sighting::session("Above")));
    EXPECT_EQ(proTools.command("raise 0"), "ok");
    EXPECT_TRUE(sees(Sighting::session("Under")));
    EXPECT_EQ(proTools.command("hide 0"), "ok");
    EXPECT_TRUE(sees(Sighting::session("Above")));
    EXPECT_EQ(proTools.command("title 1 Pro Tools"), "ok");
    EXPECT_TRUE(sees(Sighting::noSession()));
}
