// The cached window list against a real X server, with and without a window manager, and the
// stand-in's video window: what the cache says after each change is what a fresh read says.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/linux/x11_window_list.h"
#include "platform/linux/x11_window_stacking.h"
#include "session/video_window.h"
#include "session/x11_test_support.h"

namespace brontel::testing {
namespace {

using platform::X11WindowList;
using session::ListedWindow;
using session::VideoWindow;

std::string describe(const std::optional<std::vector<ListedWindow>>& list) {
    if (!list) return "(unreadable)";
    std::ostringstream out;
    for (const auto& w : *list) {
        out << w.number << " '" << w.ownerName << "' layer " << w.layer;
        if (w.bounds) {
            out << " " << w.bounds->minX() << "," << w.bounds->minY() << " " << w.bounds->width()
                << "x" << w.bounds->height();
        }
        out << "\n";
    }
    return out.str();
}

class WindowListOnX11 : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!PrivateXServer::available()) GTEST_SKIP() << "needs Xvfb and openbox";
        server_ = std::make_unique<PrivateXServer>(GetParam(), GetParam() ? 300 : 360);
        ASSERT_FALSE(server_->display.empty()) << "could not start a private X server";
        cached_ = std::make_unique<X11WindowList>(server_->display);
    }

    // The window manager and the server apply each change on their own time: wait until the
    // cached list agrees with a fresh read and shows what is expected.
    std::optional<VideoWindow> settled(
        const std::function<bool(const std::optional<VideoWindow>&)>& expected) {
        std::optional<std::vector<ListedWindow>> fromCache, fresh;
        std::optional<VideoWindow> video;
        const bool ok = eventually([&] {
            fromCache = cached_->onScreenWindows();
            X11WindowList once(server_->display);
            fresh = once.onScreenWindows();
            if (!fromCache || fromCache != fresh) return false;
            video = session::findProToolsVideoWindow(*fromCache, cached_->primaryScreenHeight());
            return expected(video);
        });
        if (!ok) {
            ADD_FAILURE() << "cached:\n" << describe(fromCache) << "fresh:\n" << describe(fresh);
        }
        return video;
    }

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<X11WindowList> cached_;
};

// A window of the test's own, standing for the waveform band.
class OwnWindow {
  public:
    explicit OwnWindow(const std::string& display, bool withClass = true) {
        c_ = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen->root, 150, 500, 640, 72, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        static const char cls[] = "band\0Brontel";
        if (withClass) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                8, sizeof cls, cls);
        }
        // A panel that never takes the focus, as the band is: the window manager leaves it be.
        const uint32_t hints[9] = {1 /* InputHint */, 0 /* no input */};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            9, hints);
        xcb_ewmh_connection_t ewmh;
        if (xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c_, &ewmh), nullptr)) {
            xcb_ewmh_set_wm_pid(&ewmh, id, static_cast<uint32_t>(getpid()));
            xcb_ewmh_connection_wipe(&ewmh);
        }
        xcb_map_window(c_, id);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~OwnWindow() { xcb_disconnect(c_); }
    xcb_window_t id = XCB_NONE;

  private:
    xcb_connection_t* c_ = nullptr;
};

TEST_P(WindowListOnX11, FollowsTheVideoWindowThroughEveryChange) {
    const bool managed = GetParam();
    ProToolsStandIn proTools({"Edit: Reel 3"}, server_->display);
    EXPECT_EQ(settled([](const auto& v) { return !v; }), std::nullopt);
    EXPECT_EQ(cached_->primaryScreenHeight(), 800);

    const std::string opened = proTools.command("video open 100 80 640 360");
    ASSERT_TRUE(opened.starts_with("ok ")) << opened;
    const int64_t firstId = std::stoll(opened.substr(3));
    auto video = settled([](const auto& v) { return v.has_value(); });
    ASSERT_TRUE(video);
    EXPECT_EQ(video->number, firstId);
    EXPECT_EQ(video->rect.size, (base::Size{640, 360}));
    if (!managed) {
        // Bottom-left convention: 800 - 80 - 360.
        EXPECT_EQ(video->rect.origin, (base::Point{100, 360}));
    }

    const auto before = video->rect;
    EXPECT_EQ(proTools.command("video move 300 200"), "ok");
    video = settled([&](const auto& v) {
        return v && v->rect.minX() == before.minX() + 200 && v->rect.minY() == before.minY() - 120;
    });

    EXPECT_EQ(proTools.command("video resize 854 480"), "ok");
    video = settled([](const auto& v) { return v && v->rect.size == base::Size{854, 480}; });

    EXPECT_EQ(proTools.command("video hide"), "ok");
    settled([](const auto& v) { return !v; });
    EXPECT_EQ(proTools.command("video show"), "ok");
    settled([](const auto& v) { return v.has_value(); });

    const std::string recreated = proTools.command("video recreate");
    ASSERT_TRUE(recreated.starts_with("ok ")) << recreated;
    const int64_t secondId = std::stoll(recreated.substr(3));
    EXPECT_NE(secondId, firstId);
    video = settled([&](const auto& v) { return v && v->number == secondId; });

    EXPECT_EQ(proTools.command("video close"), "ok");
    settled([](const auto& v) { return !v; });
}

TEST_P(WindowListOnX11, OwnerNamesAndStackingOrder) {
    ProToolsStandIn proTools({"Edit: Reel 3"}, server_->display);
    ASSERT_TRUE(proTools.command("video open 100 80 640 360").starts_with("ok"));
    std::optional<std::vector<ListedWindow>> list;
    ASSERT_TRUE(eventually([&] {
        list = cached_->onScreenWindows();
        return list && list->size() == 2;
    })) << describe(list);
    // Front-most first: the video window was opened last. Its owner is the class of WM_CLASS.
    EXPECT_EQ((*list)[0].ownerName, "Avid Video Engine");
    EXPECT_EQ((*list)[1].ownerName, "Pro Tools");
    EXPECT_GT((*list)[0].layer, (*list)[1].layer);

    // Without WM_CLASS, the name of the process that _NET_WM_PID names (as the kernel keeps it).
    {
        OwnWindow unnamed(server_->display, false);
        ASSERT_TRUE(eventually([&] {
            list = cached_->onScreenWindows();
            return list && list->size() == 3;
        })) << describe(list);
        const auto it = std::find_if(list->begin(), list->end(), [&](const ListedWindow& w) {
            return w.number == static_cast<int64_t>(unnamed.id);
        });
        ASSERT_NE(it, list->end()) << describe(list);
        EXPECT_EQ(it->ownerName, "session_x11_tes");
    }
    ASSERT_TRUE(eventually([&] {
        list = cached_->onScreenWindows();
        return list && list->size() == 2;
    })) << describe(list);
    EXPECT_EQ(proTools.command("raise 0"), "ok");
    ASSERT_TRUE(eventually([&] {
        list = cached_->onScreenWindows();
        return list && list->size() == 2 && (*list)[0].ownerName == "Pro Tools";
    })) << describe(list);
    EXPECT_GT((*list)[0].layer, (*list)[1].layer);
}

// At rest the list comes from the cache: no round trip to the server.
TEST_P(WindowListOnX11, ATickWithNothingChangedAsksTheServerNothing) {
    ProToolsStandIn proTools({"Edit: Reel 3"}, server_->display);
    ASSERT_TRUE(proTools.command("video open 100 80 640 360").starts_with("ok"));
    settled([](const auto& v) { return v.has_value(); });
    // Whatever the window manager still had to say has been read by now.
    for (int i = 0; i < 3; ++i) cached_->onScreenWindows();
    ASSERT_TRUE(eventually([&] {
        cached_->onScreenWindows();
        return cached_->lastRoundTrips() == 0;
    }));
    EXPECT_EQ(proTools.command("video move 120 90"), "ok");
    ASSERT_TRUE(eventually([&] {
        cached_->onScreenWindows();
        return cached_->lastRoundTrips() > 0;
    }));
}

xcb_window_t activeWindow(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_ewmh_connection_t ewmh;
    xcb_window_t active = XCB_NONE;
    if (xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(c, &ewmh), nullptr)) {
        xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, 0), &active,
                                         nullptr);
        xcb_ewmh_connection_wipe(&ewmh);
    }
    xcb_disconnect(c);
    return active;
}

// The front-to-back owners of the list.
std::vector<std::string> owners(const std::optional<std::vector<ListedWindow>>& list) {
    std::vector<std::string> out;
    if (list) {
        for (const auto& w : *list) out.push_back(w.ownerName);
    }
    return out;
}

// The band goes directly above the video window and stays below a window raised above both; Pro
// Tools' top-most window is activated through the window manager.
TEST_P(WindowListOnX11, RestacksDirectlyAboveTheVideoAndActivatesProTools) {
    const bool managed = GetParam();
    ProToolsStandIn proTools({"Edit: Reel 3"}, server_->display);
    const std::string opened = proTools.command("video open 100 80 640 360");
    ASSERT_TRUE(opened.starts_with("ok ")) << opened;
    const auto videoId = static_cast<uint32_t>(std::stoul(opened.substr(3)));
    OwnWindow band(server_->display);
    platform::X11WindowStacking stacking(server_->display);
    std::optional<std::vector<ListedWindow>> list;
    const auto shows = [&](std::vector<std::string> expected) {
        const bool ok =
            eventually([&] { return owners(list = cached_->onScreenWindows()) == expected; });
        if (!ok) {
            X11WindowList fresh(server_->display);
            ADD_FAILURE() << describe(list) << "fresh:\n" << describe(fresh.onScreenWindows());
        }
        return ok;
    };
    ASSERT_TRUE(shows({"Brontel", "Avid Video Engine", "Pro Tools"}));
    const auto editId = static_cast<uint32_t>((*list)[2].number);

    if (!managed) {
        // A normal window raised above the band: the band goes back directly above the video,
        // below it. (Openbox settles a newly mapped window on its own time and may raise it again
        // meanwhile, so this is shown where the server alone decides.)
        ASSERT_TRUE(stacking.orderAbove(editId, band.id));
        ASSERT_TRUE(shows({"Pro Tools", "Brontel", "Avid Video Engine"}));
        ASSERT_TRUE(stacking.orderAbove(band.id, videoId));
        EXPECT_TRUE(shows({"Pro Tools", "Brontel", "Avid Video Engine"}));
    }

    // The video comes to the top (as when the user clicks it; where the rest goes is the window
    // manager's business): the band follows it, directly above.
    ASSERT_TRUE(stacking.orderAbove(videoId, editId));
    ASSERT_TRUE(eventually([&] {
        list = cached_->onScreenWindows();
        return list && !list->empty() && list->front().number == videoId;
    })) << describe(list);
    ASSERT_TRUE(stacking.orderAbove(band.id, videoId));
    EXPECT_TRUE(shows({"Brontel", "Avid Video Engine", "Pro Tools"}));

    const auto activated = stacking.activateTopmostWindowOf(proTools.pid());
    if (!managed) {
        EXPECT_EQ(activated, std::nullopt);  // nobody to ask
        return;
    }
    // The video window belongs to the same process and is its top-most one.
    EXPECT_EQ(activated, videoId);
    EXPECT_TRUE(eventually([&] { return activeWindow(server_->display) == videoId; }));

    // Raised above all: restacking the video above it leaves the band on top.
    ASSERT_TRUE(stacking.setAboveAll(band.id, true));
    ASSERT_TRUE(stacking.orderAbove(videoId, band.id));
    EXPECT_TRUE(shows({"Brontel", "Avid Video Engine", "Pro Tools"}));
    ASSERT_TRUE(stacking.setAboveAll(band.id, false));
    ASSERT_TRUE(stacking.orderAbove(videoId, band.id));
    EXPECT_TRUE(shows({"Avid Video Engine", "Brontel", "Pro Tools"}));
}
INSTANTIATE_TEST_SUITE_P(X11, WindowListOnX11, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "openbox" : "noWindowManager";
                         });

// The window manager goes: its frames go, the clients are back on the root, and the cache follows.
class WindowListWhenTheWindowManagerGoes : public WindowListOnX11 {};

TEST_P(WindowListWhenTheWindowManagerGoes, FollowsItsClientsBackToTheRoot) {
    ProToolsStandIn proTools({"Edit: Reel 3"}, server_->display);
    ASSERT_TRUE(proTools.command("video open 100 80 640 360").starts_with("ok"));
    const auto managed = settled([](const auto& v) { return v.has_value(); });
    ASSERT_TRUE(managed);
    server_->stopWindowManager();
    // Undecorated now, the client sits where its frame was; whatever the position, the cache
    // must agree with a fresh read and still find it.
    const auto bare = settled([&](const auto& v) {
        return v && v->number == managed->number && v->rect.size == managed->rect.size;
    });
    ASSERT_TRUE(bare);
    EXPECT_EQ(proTools.command("video move 10 20"), "ok");
    const auto moved = settled([&](const auto& v) {
        return v && v->rect.origin == base::Point{10, 800 - 20 - 360};
    });
    EXPECT_TRUE(moved);
}

INSTANTIATE_TEST_SUITE_P(X11, WindowListWhenTheWindowManagerGoes, ::testing::Values(true),
                         [](const auto&) { return "openbox"; });

}  // namespace
}  // namespace brontel::testing
