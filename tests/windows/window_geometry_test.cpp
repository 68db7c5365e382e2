/*
 * Checks the window layout's geometry helpers with table-driven cases: choosing a screen by
 * overlap, keeping a frame reachable, resize hit areas and drags, placing the waveform and its
 * side panels, and the text form a frame is stored in. Coordinates grow upwards, so kAbove sits at
 * y 1080 and a frame's top edge is maxY. Each table loop wraps its checks in SCOPED_TRACE or a
 * streamed message so that a failing row is named.
 */
#include "windows/layout/window_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace brontel::windows::layout;

Rect R(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

// The main screen; as the first entry it is both the fallback when a frame touches no screen and
// the winner of an equal overlap.
const Rect kMain = R(0, 0, 1920, 1080);
// A second screen to the right, shorter; a third one above the main screen.
const Rect kRight = R(1920, 0, 1280, 1024);
const Rect kAbove = R(0, 1080, 1920, 1080);

// The rows show the rule: x stays within [screen.minX - width + 44, screen.maxX - 44] and y within
// [screen.minY, screen.maxY - 44]. Below the bottom the whole frame is pulled up (-50 becomes 0),
// while elsewhere 44 points stay visible. For example, x 1900 on the 1920-wide screen becomes 1920
// - 44 = 1876, and x -900 becomes 0 - 820 + 44 = -776.
TEST(ConstrainFrameRect, KeepsFortyFourPointsReachableOnTheScreenItMostlyCovers) {
    struct Case {
        const char* name;
        std::vector<Rect> screens;
        Rect frame;
        Rect expected;
    };
    // In the straddling rows the screen is chosen by overlap area. R(1500, 1050) covers 420 x 30
    // of kMain and nothing of kRight, so it is clamped to 1080 - 44. R(1700, 985) covers 220 x 95
    // = 20900 of kMain against 600 x 39 = 23400 of kRight, so it is clamped to kRight's top, 1024
    // - 44 = 980.
    const std::vector<Case> cases = {
        {"inside stays", {kMain}, R(100, 100, 820, 130), R(100, 100, 820, 130)},
        {"off the right edge", {kMain}, R(1900, 300, 820, 130), R(1876, 300, 820, 130)},
        {"off the left edge", {kMain}, R(-900, 300, 820, 130), R(-776, 300, 820, 130)},
        {"above the top", {kMain}, R(10, 1070, 820, 130), R(10, 1036, 820, 130)},
        {"below the bottom", {kMain}, R(10, -50, 820, 130), R(10, 0, 820, 130)},
        {"mostly on the right screen",
         {kMain, kRight},
         R(3190, 300, 820, 130),
         R(3156, 300, 820, 130)},
        {"straddling: the larger share wins",
         {kMain, kRight},
         R(1500, 1050, 820, 130),
         R(1500, 1036, 820, 130)},
        {"straddling the other way",
         {kMain, kRight},
         R(1700, 985, 820, 130),
         R(1700, 980, 820, 130)},
        {"upper screen", {kMain, kAbove}, R(100, 2150, 820, 130), R(100, 2116, 820, 130)},
        {"on no screen: the main one",
         {kMain, kRight},
         R(5000, 5000, 820, 130),
         R(1876, 1036, 820, 130)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(constrainFrameRect(c.frame, c.screens), c.expected);
    }
    // With no screens at all the frame comes back unchanged.
    EXPECT_EQ(constrainFrameRect(R(5, 5, 10, 10), std::vector<Rect>{}), R(5, 5, 10, 10));
}

TEST(ConstrainFrameRect, AnEqualShareGoesToTheEarlierScreen) {
    const std::vector<Rect> screens = {kMain, kRight};
    // The frame overlaps each screen by 100 x 100, so the tie goes to index 0 whichever screen is
    // listed first.
    EXPECT_EQ(screenForFrame(R(1820, 100, 200, 100), screens), 0u);
    EXPECT_EQ(screenForFrame(R(1820, 100, 200, 100), std::vector<Rect>{kRight, kMain}), 0u);
    // The third argument is the index used when the frame touches no screen.
    EXPECT_EQ(screenForFrame(R(9000, 0, 10, 10), screens, 1), 1u);
}

// With a size of 820 x 130, the corner area lies near the bottom-right and answers only while
// undocked, and the top bar lies near the top-right and answers only while docked. Points just
// outside either area, such as x 796 or y 24 for the corner, hit nothing.
TEST(ResizeDrags, HitAreasDependOnDocking) {
    const Size size{820, 130};
    struct Case {
        Point at;
        bool docked;
        ResizeHit expected;
    };
    const std::vector<Case> cases = {
        {{810, 10}, false, ResizeHit::corner}, {{810, 10}, true, ResizeHit::none},
        {{796, 10}, false, ResizeHit::none},   {{810, 24}, false, ResizeHit::none},
        {{800, 120}, true, ResizeHit::topBar}, {{800, 120}, false, ResizeHit::none},
        {{784, 120}, true, ResizeHit::none},   {{800, 116}, true, ResizeHit::none},
        {{100, 60}, false, ResizeHit::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y << " docked " << c.docked);
        EXPECT_EQ(resizeHitAt(c.at, size, c.docked), c.expected);
    }
}

// The drag moves the bottom edge by dy and the right edge by dx: y = 500 + dy and height = 630 -
// y, so dy -40 gives y 460 and 170 high. Width stops at 200 and height at 60, and maxY never
// moves.
TEST(ResizeDrags, TheCornerKeepsTheTopEdgeAndTheMinimumSize) {
    const Rect start = R(100, 500, 820, 130);  // top edge at 630
    struct Case {
        double dx, dy;
        Rect expected;
    };
    const std::vector<Case> cases = {
        {50, -40, R(100, 460, 870, 170)},     // down and right: grows downwards
        {0, 200, R(100, 570, 820, 60)},       // far up: 60 high, top still at 630
        {-1000, 0, R(100, 500, 200, 130)},    // far left: 200 wide
        {-1000, 1000, R(100, 570, 200, 60)},  // both minimums at once
    };
    for (const auto& c : cases) {
        const Rect got = cornerResize(start, c.dx, c.dy);
        EXPECT_EQ(got, c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(got.maxY(), start.maxY());
    }
}

// topBarResize grows the height by its argument from a fixed bottom edge, down to a 60-point
// minimum. pinHeightRatioAfterResize divides the height by the second value and clamps the result
// to [0.02, 1]; with a second value of 1 it gives nullopt.
TEST(ResizeDrags, TheTopBarKeepsTheBottomEdge) {
    const Rect start = R(100, 0, 1280, 144);
    EXPECT_EQ(topBarResize(start, 30), R(100, 0, 1280, 174));
    EXPECT_EQ(topBarResize(start, -500), R(100, 0, 1280, 60));
    EXPECT_EQ(pinHeightRatioAfterResize(174, 720), 174.0 / 720);
    EXPECT_EQ(pinHeightRatioAfterResize(5, 720), 0.02);
    EXPECT_EQ(pinHeightRatioAfterResize(900, 720), 1.0);
    EXPECT_EQ(pinHeightRatioAfterResize(60, 1), std::nullopt);
}

// x centres the width in the visible frame: (1920 - 820) / 2 = 550. y is the third argument plus
// half the room between it and the visible frame's top, less the height and 20: 600 + (1080 - 130
// - 20 - 600) / 2 = 765.
TEST(WaveformPlacement, DefaultOriginSitsCentredAboveTheSettingsPanel) {
    EXPECT_EQ(defaultWaveformOrigin({820, 130}, kMain, 600), (Point{550, 765}));
    // A visible frame that does not start at 0 (a panel at the bottom, a second screen).
    EXPECT_EQ(defaultWaveformOrigin({200, 60}, R(1920, 40, 1280, 984), 100),
              (Point{2460, 100 + (1024.0 - 60 - 20 - 100) / 2}));
}

// A stored frame must lie inside a single screen. Crossing an edge, spanning two screens or rising
// above kRight's lower top (1024) rejects it, as does an all-zero rect.
TEST(WaveformPlacement, AStoredFrameIsUsedOnlyWhollyOnOneScreen) {
    const std::vector<Rect> screens = {kMain, kRight};
    struct Case {
        const char* name;
        Rect frame;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"inside the main screen", R(100, 100, 820, 130), true},
        {"on the right screen", R(2000, 800, 820, 130), true},
        {"zero", R(0, 0, 0, 0), false},
        {"partly off the top", R(100, 1000, 820, 130), false},
        {"straddling both screens", R(1500, 100, 820, 130), false},
        {"on the right screen's missing top", R(2000, 950, 820, 130), false},
        {"far away", R(-5000, -5000, 820, 130), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restoredFrameUsable(c.frame, screens), c.usable) << c.name;
    }
    // centredOrigin centres the size on both axes: (1920 - 820) / 2 and (1080 - 130) / 2.
    EXPECT_EQ(centredOrigin({820, 130}, kMain), (Point{550, 475}));
}

// Numbers are written in shortest form, with -0 written as 0. Parsing accepts spaces around
// numbers and braces, or none. It rejects missing or extra braces, a missing number, trailing
// text, non-finite or out-of-range numbers, a negative size and a leading plus.
TEST(FrameText, WritesAndReadsTheStoredForm) {
    struct Case {
        Rect frame;
        const char* text;
    };
    const std::vector<Case> cases = {
        {R(550, 765, 820, 130), "{{550, 765}, {820, 130}}"},
        {R(10, 20.5, 200.25, 60), "{{10, 20.5}, {200.25, 60}}"},
        {R(-1876, -0.0, 820, 130), "{{-1876, 0}, {820, 130}}"},
        {R(0.1, 0, 1e6, 1), "{{0.1, 0}, {1000000, 1}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frameText(c.frame), c.text);
        EXPECT_EQ(parseFrameText(c.text), c.frame) << c.text;
    }
    EXPECT_EQ(parseFrameText(" {{1,2},{3 , 4}} "), R(1, 2, 3, 4));
    for (const char* bad : {"", "garbage", "{{1, 2}, {3}}", "{{1, 2}, {3, 4}", "{{1, 2}, {3, 4}}x",
                            "{{nan, 2}, {3, 4}}", "{{1, inf}, {3, 4}}", "{{1, 2}, {-3, 4}}",
                            "{{1e999, 2}, {3, 4}}", "{{+1, 2}, {3, 4}}", "{1, 2, 3, 4}"}) {
        EXPECT_EQ(parseFrameText(bad), std::nullopt) << bad;
    }
}

// The notch side is the notch value capped at half the width and half the height: 30 for 820 x
// 130, 25 at 50 high, 15 at 30 wide. There is none below 16 high, while undocked or with a zero
// notch. The square sits at the right end of y 0, the bottom edge.
TEST(CornerNotch, ASquareAtTheBottomRightOnlyWhileDocked) {
    struct Case {
        Size size;
        bool docked;
        std::optional<Rect> square;
    };
    const std::vector<Case> cases = {
        {{820, 130}, true, R(790, 0, 30, 30)}, {{820, 130}, false, std::nullopt},
        {{200, 50}, true, R(175, 0, 25, 25)},  // under 60 high: smaller
        {{30, 200}, true, R(15, 0, 15, 15)},   {{820, 16}, true, R(812, 0, 8, 8)},
        {{820, 15}, true, std::nullopt},  // under 16: none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cornerNotchSquare(c.size, kCornerNotch, c.docked), c.square)
            << c.size.width << "x" << c.size.height << " docked " << c.docked;
    }
    EXPECT_EQ(cornerNotchSquare({820, 130}, 0, true), std::nullopt);
}

TEST(AuxPanels, PlacementTable) {
    const Rect tall = R(0, 0, 2560, 1440);
    struct Case {
        const char* name;
        AuxPanelRequest request;
        std::optional<Rect> settings;
        std::optional<Rect> help;
    };
    // Over a waveform, the pair moves so that its top meets the waveform's bottom (1000 - 945 =
    // 55). With too little room below, its bottom meets the waveform's top (230), and with room on
    // neither side it stays put. User origins are only clamped into the visible frame, and help
    // then sits 363 left of the user's settings panel, clamped to 0.
    std::vector<Case> cases = {
        {"none", {.mainVisible = kMain}, std::nullopt, std::nullopt},
        {"settings alone: centred, 55 under the middle",
         {.mainVisible = kMain, .settings = true},
         R(782.5, 12.5, 355, 945),
         std::nullopt},
        {"help alone",
         {.mainVisible = tall, .help = true},
         std::nullopt,
         R(1102.5, 192.5, 355, 945)},
        {"both: help to the left, tops aligned, 8 apart",
         {.mainVisible = kMain, .settings = true, .help = true},
         R(964, 12.5, 355, 945),
         R(601, 12.5, 355, 945)},
        {"both, moved below a waveform they would cover",
         {.mainVisible = tall, .settings = true, .help = true, .waveform = R(870, 1000, 820, 130)},
         R(1284, 55, 355, 945),
         R(921, 55, 355, 945)},
        {"no room below: above the waveform",
         {.mainVisible = tall, .settings = true, .waveform = R(1000, 100, 820, 130)},
         R(1102.5, 230, 355, 945),
         std::nullopt},
        {"no room either side: stays",
         {.mainVisible = kMain, .settings = true, .waveform = R(550, 765, 820, 130)},
         R(782.5, 12.5, 355, 945),
         std::nullopt},
        {"user origins win, clamped into the screen",
         {.mainVisible = kMain,
          .settings = true,
          .help = true,
          .settingsUserOrigin = Point{5000, -20},
          .helpUserOrigin = Point{-40, 100},
          .waveform = R(0, 0, 1920, 1080)},
         R(1565, 0, 355, 945),
         R(0, 100, 355, 945)},
        {"help follows a user-placed settings panel",
         {.mainVisible = tall,
          .settings = true,
          .help = true,
          .settingsUserOrigin = Point{200, 300}},
         R(200, 300, 355, 945),
         R(0, 300, 355, 945)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = placeAuxPanels(c.request);
        EXPECT_EQ(placed.settings, c.settings);
        EXPECT_EQ(placed.help, c.help);
    }
}

// The picker goes 8 right of the settings panel (964 + 355 + 8 = 1327), with its bottom level with
// the panel's y, and is then clamped into the visible frame. At 400 tall on kMain, y 900 becomes
// 1080 - 400 = 680. Heights of 0 and 20 are both taken as 395, giving 1055 - 395 = 660.
TEST(AuxPanels, TheColourPickerGoesRightOfTheSettings) {
    EXPECT_EQ(positionColorPanel(R(964, 12.5, 355, 945), 0, kMain), (Point{1327, 12.5}));
    EXPECT_EQ(positionColorPanel(R(964, 900, 355, 945), 400, kMain), (Point{1327, 680}));
    EXPECT_EQ(positionColorPanel(R(-500, -30, 355, 945), 395, kMain), (Point{0, 0}));

    const Rect visible = R(0, 0, 1920, 1055);
    struct Case {
        const char* name;
        Rect settings;
        double height;
        Point origin;
    };
    const Case cases[] = {
        {"right of the panel, bottoms level", R(100, 100, 355, 900), 400, {463, 100}},
        {"panel low: bottom kept on the visible frame", R(100, -300, 355, 900), 400, {463, 0}},
        {"panel high: top kept on the visible frame", R(100, 900, 355, 900), 400, {463, 655}},
        {"not laid out yet: 395 tall", R(100, 900, 355, 900), 20, {463, 660}},
        {"left of the visible frame: pulled in", R(-600, 100, 355, 900), 400, {0, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(positionColorPanel(c.settings, c.height, visible), c.origin);
    }
}

}  // namespace
