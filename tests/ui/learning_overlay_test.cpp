// The learning overlay on a real X server: its visibility rule over the view model, its two sizes
// and its place, Esc inside our windows and outside them (seen without being taken), the facts.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/core/film_facts.h"
#include "ui/learning_overlay.h"
#include "widget_fixture.h"

namespace {

using brontel::model::LearnSummary;
using brontel::ui::LearningOverlayController;
using brontel::ui::OverlayMode;

class LearningOverlayTest : public brontel::testing::WidgetFixture {
  protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        overlay_ = std::make_unique<LearningOverlayController>(*vm_);
    }
    void TearDown() override {
        overlay_.reset();
        WidgetFixture::TearDown();
    }
    bool shown() const { return overlay_->panel() && overlay_->panel()->isVisible(); }
    // Where the panel must stand: centred on the screen's visible frame, raised by 8 % of its
    // height (computed here in Qt's top-left coordinates).
    QPoint expectedTopLeft(QSize size) const {
        const QRect v = QGuiApplication::primaryScreen()->availableGeometry();
        const double x = v.x() + v.width() / 2.0 - size.width() / 2.0;
        const double y = v.y() + v.height() / 2.0 - size.height() / 2.0 - 0.08 * v.height();
        return QPoint(int(std::lround(x)), int(std::lround(y)));
    }

    std::unique_ptr<LearningOverlayController> overlay_;
};

TEST_F(LearningOverlayTest, VisibilityFollowsTheThreeInputs) {
    struct Step {
        std::string state;
        bool armed;
        std::optional<LearnSummary> summary;
        bool visible;
        OverlayMode mode;
    };
    const Step steps[] = {
        {"ready", false, std::nullopt, false, OverlayMode::hidden},
        {"scanning", false, std::nullopt, true, OverlayMode::learning},
        {"ready", true, std::nullopt, true, OverlayMode::learning},
        {"ready", false, std::nullopt, false, OverlayMode::hidden},
        {"ready", true, LearnSummary{true, ""}, true, OverlayMode::summary},
        {"ready", false, LearnSummary{true, ""}, true, OverlayMode::summary},
        {"ready", false, std::nullopt, false, OverlayMode::hidden},
    };
    for (const auto& s : steps) {
        vm_->pluginState = s.state;
        vm_->bounceWatchArmé = s.armed;
        vm_->learnSummary = s.summary;
        settle();
        EXPECT_EQ(shown(), s.visible) << s.state << " " << s.armed << " " << s.summary.has_value();
        EXPECT_EQ(overlay_->mode(), s.mode);
    }
}

TEST_F(LearningOverlayTest, SizesAndPlaceOnTheActiveScreen) {
    vm_->pluginState = std::string("scanning");
    settle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay_->panel()));
    EXPECT_EQ(overlay_->panel()->size(), QSize(780, 420));
    EXPECT_EQ(overlay_->panel()->pos(), expectedTopLeft({780, 420}));
    EXPECT_FALSE(overlay_->panel()->isActiveWindow());  // shown without taking the focus

    vm_->pluginState = std::string("ready");
    vm_->learnSummary = LearnSummary{false, "Something went wrong."};
    settle();
    EXPECT_EQ(overlay_->panel()->size(), QSize(400, 214));
    EXPECT_EQ(overlay_->panel()->pos(), expectedTopLeft({400, 214}));
    EXPECT_EQ(overlay_->panel()->summaryTitle()->text(), "Learn stopped");
    EXPECT_EQ(overlay_->panel()->summaryReason()->text(), "Something went wrong.");
    EXPECT_TRUE(overlay_->panel()->okButton()->isDefault());

    QTest::mouseClick(overlay_->panel()->okButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(vm_->learnSummary(), std::nullopt);
}

TEST_F(LearningOverlayTest, ProgressAndFactsWhileLearning) {
    vm_->pluginState = std::string("scanning");
    settle();
    auto* panel = overlay_->panel();
    EXPECT_EQ(panel->progressBar()->percent(), std::nullopt);
    vm_->learnProgressPct = 40;
    settle();
    EXPECT_EQ(panel->progressBar()->percent(), 40);

    // A fact of the table, with its film and year.
    const QString text = panel->factText()->text();
    bool found = false;
    for (const auto& f : brontel::ui::filmFacts()) {
        if (text == QString::fromUtf8(f.text.data(), qsizetype(f.text.size()))) {
            found = true;
            EXPECT_EQ(panel->factSource()->text(),
                      QStringLiteral("%1 (%2)")
                          .arg(QString::fromUtf8(f.film.data(), qsizetype(f.film.size())))
                          .arg(f.year));
        }
    }
    EXPECT_TRUE(found) << text.toStdString();
}

TEST_F(LearningOverlayTest, EscInsideHidesTheLearningUntilItsSummary) {
    QWidget ours;  // one of our own windows, with the focus
    ours.resize(200, 100);
    ours.show();
    ours.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ours));

    vm_->pluginState = std::string("scanning");
    vm_->bounceWatchArmé = true;
    settle();
    ASSERT_TRUE(shown());
    QTest::keyClick(&ours, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(overlay_->dismissedDuringLearn());
    // The learn runs on: more progress and states do not bring the overlay back.
    vm_->learnProgressPct = 70;
    vm_->pluginState = std::string("ready");
    vm_->pluginState = std::string("scanning");
    settle();
    EXPECT_FALSE(shown());
    // Its summary is still shown; Esc there clears it.
    vm_->pluginState = std::string("ready");
    vm_->bounceWatchArmé = false;
    vm_->learnSummary = LearnSummary{true, ""};
    settle();
    ASSERT_TRUE(shown());
    EXPECT_EQ(overlay_->mode(), OverlayMode::summary);
    EXPECT_EQ(overlay_->panel()->summaryTitle()->text(), "Waveform learned");
    // The card took the focus (Return answers its OK): the key goes to it.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : overlay_->panel(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(vm_->learnSummary(), std::nullopt);
    EXPECT_FALSE(overlay_->dismissedDuringLearn());
}

// Another X client has the focus: Esc pressed there hides the overlay, and that client still gets
// its key (no grab took it).
TEST_F(LearningOverlayTest, EscOutsideIsSeenWithoutBeingTaken) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const xcb_window_t win = xcb_generate_id(other);
    const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE;
    xcb_create_window(other, XCB_COPY_FROM_PARENT, win, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    xcb_map_window(other, win);
    xcb_flush(other);
    // Mapped (first exposure), then given the keyboard focus.
    for (int i = 0; i < 200; ++i) {
        xcb_generic_event_t* ev = xcb_poll_for_event(other);
        const bool exposed = ev && (ev->response_type & 0x7f) == XCB_EXPOSE;
        std::free(ev);
        if (exposed) break;
        QTest::qWait(5);
    }

    vm_->pluginState = std::string("scanning");
    settle();
    ASSERT_TRUE(shown());
    ASSERT_TRUE(overlay_->globalEscapeMonitorRunning());
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, win, XCB_CURRENT_TIME);
    xcb_flush(other);
    QTest::qWait(50);

    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    EXPECT_TRUE(pumpUntil([&] { return !shown(); }, 600));
    EXPECT_TRUE(overlay_->dismissedDuringLearn());

    bool gotKey = false;
    for (int i = 0; i < 200 && !gotKey; ++i) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(other)) {
            if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) gotKey = true;
            std::free(ev);
        }
        if (!gotKey) QTest::qWait(5);
    }
    EXPECT_TRUE(gotKey) << "the focused client did not get its Esc";
    xcb_destroy_window(other, win);
    xcb_disconnect(other);
}

// The window manager's active window decides whether the learning panel floats: ours or Pro
// Tools' yes, another application's no, re-decided when it changes. The test plays the window
// manager by setting _NET_ACTIVE_WINDOW itself.
TEST_F(LearningOverlayTest, FloatsOnlyWhileThisApplicationOrProToolsIsInFront) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto atom = [&](const char* name) {
        auto* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    };
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW"), wmPid = atom("_NET_WM_PID");
    {
        // A real window manager owns that property: leave it alone then.
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool managed = r && xcb_get_property_value_length(r) > 0;
        std::free(r);
        if (managed) {
            xcb_disconnect(c);
            GTEST_SKIP() << "a window manager runs on this display";
        }
    }
    auto windowOf = [&](uint32_t pid) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        return w;
    };
    auto activate = [&](xcb_window_t w) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1,
                            &w);
        xcb_flush(c);
    };
    const xcb_window_t ours = windowOf(uint32_t(getpid()));
    const xcb_window_t other = windowOf(uint32_t(getppid()));  // ctest or a shell, not Pro Tools
    activate(ours);

    vm_->pluginState = std::string("scanning");
    settle();
    ASSERT_TRUE(shown());
    EXPECT_TRUE(overlay_->floating());
    activate(other);
    EXPECT_TRUE(pumpUntil([&] { return !overlay_->floating(); }, 600));
    EXPECT_TRUE(shown());
    activate(ours);
    EXPECT_TRUE(pumpUntil([&] { return overlay_->floating(); }, 600));

    xcb_delete_property(c, screen->root, active);
    xcb_destroy_window(c, ours);
    xcb_destroy_window(c, other);
    xcb_disconnect(c);
}

}  // namespace
