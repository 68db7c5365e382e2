/*
 * Tests for the plain rules of the learning overlay: when it shows, where it is placed and on
 * which screen, over which front application it floats, what Esc does in each mode, and how wide
 * its progress fill and its back-and-forth capsule are.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/core/learning_overlay_rules.h"

namespace {

using namespace brontel::ui;
using brontel::base::Point;
using brontel::base::Rect;
using brontel::base::Size;

TEST(LearningOverlayVisibility, AnyOfTheThreeInputs) {
    struct Case {
        std::string state;
        bool armed, summary, visible;
    };
    const Case cases[] = {
        {"idle", false, false, false},    {"ready", false, false, false},
        {"scanning", false, false, true}, {"ready", true, false, true},
        {"ready", false, true, true},     {"scanning", true, true, true},
        {"", false, false, false},
    };
    // Visible when the state is scanning, the watch is armed or a summary is pending; an empty
    // state with neither flag stays hidden.
    for (const auto& c : cases)
        EXPECT_EQ(learningOverlayVisible(c.state, c.armed, c.summary), c.visible)
            << c.state << " " << c.armed << " " << c.summary;
}

TEST(LearningOverlayPlacement, CentredOnTheActiveScreenRaisedByEightPercent) {
    // Main screen 1920 x 1080 with a 25-point bar on top; a second screen to its right.
    const std::vector<ScreenInfo> screens = {
        {{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}},
        {{{1920, 200}, {1280, 1024}}, {{1920, 200}, {1280, 1000}}},
    };
    struct Case {
        std::optional<Point> pointer;
        std::optional<size_t> main;
        Size size;
        std::optional<Rect> frame;
    };
    // The 8 % raise is added to y, so y here grows upward. For the 780 x 420 panel on the
    // 1055-high visible frame, y0 = 527.5 - 210 + 84.4 = 401.9 and x = 960 - 390 = 570.
    const double y0 = 527.5 - 210 + 0.08 * 1055;
    const double y1 = 700 - 107 + 0.08 * 1000;
    // Placement uses each screen's visible frame. On the second screen the 400 x 214 card gets x =
    // 1920 + 640 - 200 = 2360 and y1 = 200 + 500 - 107 + 80 = 673.
    const Case cases[] = {
        // Pointer on the main screen: the learning panel.
        {Point{10, 10}, 0, kLearningPanelSize, Rect{{570, y0}, {780, 420}}},
        // Pointer on the second screen: the summary card there.
        {Point{2000, 500}, 0, kSummaryCardSize, Rect{{2360, y1}, {400, 214}}},
        // Pointer on no screen: the main one, then the first.
        {Point{-50, -50}, 1, kSummaryCardSize, Rect{{2360, y1}, {400, 214}}},
        {std::nullopt, std::nullopt, kLearningPanelSize, Rect{{570, y0}, {780, 420}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeOverlay(screens, c.pointer, c.main, c.size), c.frame);
    // No screen: the panel stays where it is.
    EXPECT_EQ(placeOverlay({}, Point{0, 0}, 0, kLearningPanelSize), std::nullopt);
}

TEST(LearningOverlayLevel, FloatsOverProToolsAndItselfOnly) {
    // Floats when the front process is this one (pid 100 here) or is named exactly ProTools. A
    // longer name starting with ProTools does not count, and with no front process known the
    // overlay floats.
    EXPECT_TRUE(overlayFloats(4242, "ProTools", 100));
    EXPECT_TRUE(overlayFloats(100, "brontel", 100));
    EXPECT_FALSE(overlayFloats(77, "firefox", 100));
    EXPECT_FALSE(overlayFloats(77, "ProToolsHelper", 100));
    EXPECT_TRUE(overlayFloats(std::nullopt, "", 100));
}

TEST(LearningOverlayEscape, SummaryClearsLearningDismisses) {
    const auto summary = escapeOutcome(OverlayMode::summary);
    EXPECT_TRUE(summary.hide);
    EXPECT_TRUE(summary.clearSummary);
    EXPECT_FALSE(summary.markDismissed);
    const auto learning = escapeOutcome(OverlayMode::learning);
    EXPECT_TRUE(learning.hide);
    EXPECT_FALSE(learning.clearSummary);
    EXPECT_TRUE(learning.markDismissed);
    const auto hidden = escapeOutcome(OverlayMode::hidden);
    EXPECT_FALSE(hidden.hide || hidden.clearSummary || hidden.markDismissed);
}

TEST(LearningOverlayProgress, DeterminateWidthAndIndeterminateCapsule) {
    EXPECT_EQ(progressFillWidth(std::nullopt), std::nullopt);
    // The fill is the percent of a 620-wide track, clamped to 0–100 %. No percent means
    // indeterminate and gives no width.
    EXPECT_EQ(progressFillWidth(50), 310.0);
    EXPECT_EQ(progressFillWidth(100), 620.0);
    EXPECT_EQ(progressFillWidth(140), 620.0);
    EXPECT_EQ(progressFillWidth(-3), 0.0);
    // Back and forth every 1.25 s over the track less the 32 % capsule.
    EXPECT_DOUBLE_EQ(indeterminateCapsuleX(0, 620), 0);
    EXPECT_NEAR(indeterminateCapsuleX(1.25, 620), 620 * 0.68, 1e-9);
    EXPECT_NEAR(indeterminateCapsuleX(2.5, 620), 0, 1e-9);
    EXPECT_NEAR(indeterminateCapsuleX(0.625, 620), indeterminateCapsuleX(1.875, 620), 1e-9);
}

}  // namespace
