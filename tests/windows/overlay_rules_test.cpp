/*
 * Checks the pure layout and drawing rules behind the overlay windows by calling each function
 * directly, mostly from case tables: which status banner wins for a set of input flags, the
 * connection flash's look over time, the gear and resize-triangle geometry, the context menu for
 * each docking state, hint bubble width and side choice, and the tray icon's shapes. No test
 * shares state with another.
 */
#include "windows/layout/overlay_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace brontel::windows::layout;

// Each case sets only the flags it needs; the rest stay false.
TEST(StatusBanner, PrecedenceTable) {
    const std::string stalled =
        "Pro Tools has stopped feeding this track.\nCheck it isn't inactive, muted or bypassed.";
    const std::string learning = "Learning the waveform, please wait";
    const std::string lost =
        "Lost the Brontel plug-in.\nThe waveform below is the last one received.";
    const std::string learnNeeded =
        "Waveform learn needed. Click the gear icon, then Learn Selection.";
    const std::string insert = "Insert the Brontel plug-in on a track in Pro Tools.";
    struct Case {
        const char* name;
        BannerInputs in;
        std::string text;  // empty: no banner
        double size;
        BannerColor color;
    };
    const std::vector<Case> cases = {
        {"stalled beats everything",
         {.pluginPositionStalled = true, .scanning = true, .pluginLostBannerVisible = true},
         stalled,
         20,
         BannerColor::orange},
        {"stalled but still extrapolated: not shown",
         {.pluginPositionStalled = true,
          .positionReconstructible = true,
          .dataSourceIsPlugin = true,
          .pluginConnected = true},
         "",
         0,
         BannerColor::red},
        {"learning beats lost",
         {.scanning = true, .pluginLostBannerVisible = true, .dataSourceIsPlugin = true},
         learning,
         22,
         BannerColor::orange},
        {"lost over plug-in data",
         {.pluginLostBannerVisible = true, .dataSourceIsPlugin = true},
         lost,
         20,
         BannerColor::orange},
        {"lost over the simulation says to insert the plug-in",
         {.pluginLostBannerVisible = true},
         insert,
         22,
         BannerColor::red},
        {"simulation while connected",
         {.pluginConnected = true},
         learnNeeded,
         22,
         BannerColor::red},
        {"simulation alone", {}, insert, 22, BannerColor::red},
        {"learned and connected: clear",
         {.dataSourceIsPlugin = true, .pluginConnected = true},
         "",
         0,
         BannerColor::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto banner = statusBanner(c.in);
        if (c.text.empty()) {
            // An empty expected text means no banner, so size and colour are not checked.
            EXPECT_EQ(banner, std::nullopt);
            continue;
        }
        ASSERT_TRUE(banner);
        EXPECT_EQ(std::string(banner->text), c.text);
        EXPECT_EQ(banner->pointSize, c.size);
        EXPECT_EQ(banner->color, c.color);
    }
}

TEST(ConnectionFlash, PulsesThenFadesOutByTwoSeconds) {
    struct Case {
        double t;
        double opacity;
        double glow;
    };
    // Times are in seconds. A glow of -1 skips the glow check; from 2 s on, and for negative
    // times, opacity and glow are both zero.
    const std::vector<Case> cases = {
        {0.0, 1, 28},  {0.30, 1, 28}, {0.63, 1, 8}, {0.93, 1, 32}, {1.23, 1, 8},
        {1.49, 1, -1}, {2.0, 0, 0},   {3.0, 0, 0},  {-1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const FlashLook look = connectionFlashAt(c.t);
        EXPECT_NEAR(look.opacity, c.opacity, 1e-9);
        if (c.glow >= 0) EXPECT_NEAR(look.glowRadius, c.glow, 1e-9);
    }
    // Mid-way through a pulse, and mid-way through the fade.
    EXPECT_GT(connectionFlashAt(0.49).glowRadius, 8);
    EXPECT_LT(connectionFlashAt(0.49).glowRadius, 28);
    const FlashLook fading = connectionFlashAt(1.75);
    EXPECT_GT(fading.opacity, 0);
    EXPECT_LT(fading.opacity, 1);
    // The fade starts from where the last pulse had got to, without a jump.
    EXPECT_NEAR(connectionFlashAt(1.5).glowRadius, connectionFlashAt(1.4999).glowRadius, 0.05);
}

TEST(DrawnShapes, GearTeethSitOnTheOuterAndRootRadii) {
    // Eight teeth of four points each give 32; the centre sits at 5.5, half of 11.
    const auto points = gearOutline(11, 11, 8);
    ASSERT_EQ(points.size(), 32u);
    const double step = 2 * std::numbers::pi / 8;
    for (size_t i = 0; i < points.size(); ++i) {
        const double dx = points[i].x - 5.5, dy = points[i].y - 5.5;
        const double radius = std::hypot(dx, dy);
        // In each group of four, points 1 and 2 lie on the tip radius 5.5 and points 0 and 3 on
        // the root radius 0.7 × 5.5 = 3.85.
        const bool tip = i % 4 == 1 || i % 4 == 2;
        EXPECT_NEAR(radius, tip ? 5.5 : 0.7 * 5.5, 1e-9) << i;
    }
    // The path starts at the root, a quarter step before the first tooth's centre.
    EXPECT_NEAR(std::atan2(points[0].y - 5.5, points[0].x - 5.5), -0.25 * step, 1e-9);
    // The hole radius is 0.34 of half the first argument: 1.87.
    EXPECT_NEAR(gearHoleRadius(11, 16), 0.34 * 5.5, 1e-12);
    // Zero teeth give an empty outline.
    EXPECT_TRUE(gearOutline(11, 11, 0).empty());
}

TEST(DrawnShapes, TriangleHasItsRightAngleBottomRight) {
    const auto t = resizeTriangle(14, 14);
    EXPECT_EQ(t[0], (brontel::base::Point{14, 0}));
    EXPECT_EQ(t[1], (brontel::base::Point{14, 14}));
    EXPECT_EQ(t[2], (brontel::base::Point{0, 14}));
}

TEST(ContextMenu, ItemsFollowDocking) {
    const auto undocked = waveformContextMenu(false);
    ASSERT_EQ(undocked.size(), 2u);
    EXPECT_EQ(undocked[0].title, "Snap to Pro Tools Video");
    EXPECT_EQ(undocked[0].action, ContextAction::snapToVideo);
    EXPECT_EQ(undocked[1].title, "Reset Waveform Size & Position");
    EXPECT_EQ(undocked[1].action, ContextAction::resetWaveform);
    const auto docked = waveformContextMenu(true);
    ASSERT_EQ(docked.size(), 1u);
    EXPECT_EQ(docked[0].title, "Unpin from Pro Tools Video");
    EXPECT_EQ(docked[0].action, ContextAction::unpin);
}

TEST(HintBubble, WidthAndSidesTable) {
    // 100.2 gives 118, and 900 gives 260.
    EXPECT_EQ(hintBubbleWidth(100.2), 118);
    EXPECT_EQ(hintBubbleWidth(900), 260);
    using R = brontel::base::Rect;
    struct Case {
        const char* name;
        R anchor;
        double width, container;
        HintVertical v;
        HintHorizontal h;
    };
    // An anchor whose top is exactly 48 down already goes above. The right-edge anchor ends at 810
    // in an 820-wide container; with a container width of 0 it stays centred.
    const std::vector<Case> cases = {
        {"near the top: below", R{{300, 10}, {32, 32}}, 120, 820, HintVertical::below,
         HintHorizontal::centred},
        {"lower: above", R{{300, 90}, {32, 32}}, 120, 820, HintVertical::above,
         HintHorizontal::centred},
        {"top exactly 48 down: above", R{{300, 48}, {32, 32}}, 120, 820, HintVertical::above,
         HintHorizontal::centred},
        {"at the left edge: leading", R{{0, 90}, {32, 32}}, 120, 820, HintVertical::above,
         HintHorizontal::leading},
        {"at the right edge: trailing", R{{780, 90}, {30, 30}}, 120, 820, HintVertical::above,
         HintHorizontal::trailing},
        {"no container width: never trailing", R{{780, 90}, {30, 30}}, 120, 0, HintVertical::above,
         HintHorizontal::centred},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sides = hintSides(c.anchor, c.width, c.container);
        EXPECT_EQ(sides.vertical, c.v);
        EXPECT_EQ(sides.horizontal, c.h);
    }
    // A bubble at the right edge stays inside the container.
    const R anchor{{780, 90}, {30, 30}};
    // The trailing bubble must end inside the 820-wide container and lie wholly above the anchor.
    const R frame = hintBubbleFrame(anchor, {120, 24}, hintSides(anchor, 120, 820), 820);
    EXPECT_LE(frame.maxX(), 820);
    EXPECT_LT(frame.maxY(), anchor.minY());
}

TEST(TrayIcon, ShapesAreTheNineOfTheDrawing) {
    const auto& shapes = menuBarIconShapes();
    // Shape 0 covers the whole 128 by 128 drawing.
    EXPECT_EQ(shapes[0].rect, (brontel::base::Rect{{0, 0}, {128, 128}}));
    EXPECT_EQ(shapes[7].rect, (brontel::base::Rect{{57, 16}, {12, 86}}));
    EXPECT_EQ(menuBarIconPlayheadHead()[2], (brontel::base::Point{63, 34}));
}

}  // namespace
