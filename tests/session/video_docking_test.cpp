/*
 * Tests the pure functions behind docking a waveform band over a video window. They cover
 * validating a stored height ratio, deriving the band's frame from the video rect, choosing tick
 * and level-pass pacing from elapsed times, and checking a saved frame against the screens before
 * it is restored. followVideoWindow is stepped tick by tick, with one PinFollowState carried
 * between calls. The thresholds appear as exact neighbouring values, so moving any of them breaks
 * a row here.
 */
#include "session/video_docking.h"

#include <gtest/gtest.h>

namespace brontel::session {
namespace {

using base::Rect;

// Ratios above 0.01 up to 1.0 inclusive are kept. nullopt, 0, 0.01 itself, anything above 1 and
// negatives fall back to kDefaultPinHeightRatio. A nullopt case prints as -1 in a failure message.
TEST(VideoDocking, StoredHeightRatio) {
    const struct {
        std::optional<double> stored;
        double ratio;
    } cases[] = {
        {std::nullopt, kDefaultPinHeightRatio},
        {0.0, kDefaultPinHeightRatio},
        {0.01, kDefaultPinHeightRatio},
        {0.0101, 0.0101},
        {0.5, 0.5},
        {1.0, 1.0},
        {1.0001, kDefaultPinHeightRatio},
        {-0.3, kDefaultPinHeightRatio},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinHeightRatioFromStored(c.stored), c.ratio) << c.stored.value_or(-1);
}

// The band keeps the video's origin and width and takes ratio times its height, at least 24. For
// example, 480 × 0.25 gives 120. A height of 101 at the default ratio would give about 20, so it
// is raised to 24. A ratio of 1.0 gives the whole video, at any origin.
TEST(VideoDocking, BandFrameOverTheBottomOfTheVideo) {
    const struct {
        const char* name;
        Rect video;
        double ratio;
        Rect band;
    } cases[] = {
        {"1920 x 1080, default ratio",
         {{0, 0}, {1920, 1080}},
         kDefaultPinHeightRatio,
         {{0, 0}, {1920, 1080 * kDefaultPinHeightRatio}}},
        {"left, bottom and width follow", {{300, 120}, {854, 480}}, 0.25, {{300, 120}, {854, 120}}},
        {"never under 24 high",
         {{10, 20}, {160, 101}},
         kDefaultPinHeightRatio,
         {{10, 20}, {160, 24}}},
        {"whole height", {{-1920, 40}, {1280, 720}}, 1.0, {{-1920, 40}, {1280, 720}}},
    };
    for (const auto& c : cases) EXPECT_EQ(dockedBandFrame(c.video, c.ratio), c.band) << c.name;
    // Pins the default ratio's result for a 1080-high video to about 216.76.
    EXPECT_NEAR(dockedBandFrame({{0, 0}, {1920, 1080}}, kDefaultPinHeightRatio).height(), 216.76,
                0.005);
}

// Only differences of times matter, with bases 100 and 50. Ticks come every 1/60 s until the last
// motion is between 0.399 and 0.401 s old, then every 0.1 s. Unthrottled level passes are always
// due. Throttled ones become due somewhere between 0.094 and 0.0951 s since the last pass.
TEST(VideoDocking, FollowPaceAndLevelPassThrottle) {
    const struct {
        double sinceMotion;
        double interval;
    } paces[] = {{0, 1.0 / 60}, {0.2, 1.0 / 60}, {0.399, 1.0 / 60}, {0.401, 0.1}, {30, 0.1}};
    for (const auto& p : paces)
        EXPECT_EQ(pinTickInterval(100 + p.sinceMotion, 100), p.interval) << p.sinceMotion;

    const struct {
        bool throttle;
        double sinceLast;
        bool due;
    } passes[] = {{false, 0, true},     {false, 0.01, true},  {true, 0.01, false},
                  {true, 0.094, false}, {true, 0.0951, true}, {true, 2, true}};
    for (const auto& p : passes)
        EXPECT_EQ(levelPassDue(p.throttle, 50 + p.sinceLast, 50), p.due)
            << p.throttle << " " << p.sinceLast;
}

// A frame is restorable only when it lies wholly inside one screen and measures at least 200 by
// 60. Overlapping two screens fails even where their union covers it. Starting at y 100, under the
// second screen's 200, fails too. With no screens nothing is restorable.
TEST(VideoDocking, PreDockFrameComesBackOnlyWhenOnAScreenAndLargeEnough) {
    const Rect screens[] = {{{0, 0}, {1920, 1055}}, {{1920, 200}, {1280, 800}}};
    const struct {
        const char* name;
        Rect frame;
        bool restorable;
    } cases[] = {
        {"inside the first screen", {{100, 100}, {820, 130}}, true},
        {"inside the second screen", {{2000, 300}, {820, 130}}, true},
        {"exactly the visible frame", {{0, 0}, {1920, 1055}}, true},
        {"across both screens", {{1500, 300}, {820, 130}}, false},
        {"off every screen", {{5000, 300}, {820, 130}}, false},
        {"below the second screen", {{2000, 100}, {820, 130}}, false},
        {"too narrow", {{100, 100}, {199, 130}}, false},
        {"too low", {{100, 100}, {820, 59}}, false},
        {"the minimum", {{100, 100}, {200, 60}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preDockFrameRestorable(c.frame, screens), c.restorable) << c.name;
    EXPECT_FALSE(preDockFrameRestorable({{100, 100}, {820, 130}}, {}));
}

// A run of follow steps: each row is one tick, what it finds and what it must ask for.
TEST(VideoDocking, FollowStepsThroughMovesLossReturnAndANewWindow) {
    // Same id 4001 at two positions, then a new id 5002 at the moved position, which stands for
    // the window being recreated.
    const VideoWindow first{{{100, 200}, {1280, 720}}, 0, 4001};
    const VideoWindow moved{{{160, 180}, {1280, 720}}, 0, 4001};
    const VideoWindow recreated{{{160, 180}, {1280, 720}}, 0, 5002};
    const Rect bandFirst = dockedBandFrame(first.rect, kDefaultPinHeightRatio);
    const Rect bandMoved = dockedBandFrame(moved.rect, kDefaultPinHeightRatio);
    const LevelPlacement aboveFirst{0, 4001}, aboveNew{0, 5002};
    const LevelPlacement raised{kRaisedWaveformLevel, std::nullopt};

    struct Tick {
        const char* name;
        std::optional<VideoWindow> video;
        double now;
        bool throttle;
        bool elevated;
        Rect panelFrame;
        bool panelVisible;
        PinFollowStep expected;
    };
    // Trace: at 10.0 the band and the level are set. At 10.05, 0.05 s after that pass, the
    // throttle blocks it. At 10.1, 0.1 s later, the pass is due. At 10.2 the move relays the band.
    // At 10.3 the elevated level carries no window number. At 10.4 the band is hidden with one log
    // line, and at 10.5 there is none. At 10.6 it is shown again with two lines and placed above
    // 5002.
    const Tick ticks[] = {
        {"docking: lays the band over the video",
         first,
         10.0,
         false,
         false,
         {{0, 0}, {820, 130}},
         true,
         {{}, false, false, aboveFirst, bandFirst, true}},
        {"at rest, level pass throttled",
         first,
         10.05,
         true,
         false,
         bandFirst,
         true,
         {{}, false, false, std::nullopt, std::nullopt, false}},
        {"at rest, level pass due",
         first,
         10.1,
         true,
         false,
         bandFirst,
         true,
         {{}, false, false, aboveFirst, std::nullopt, false}},
        {"the video moved",
         moved,
         10.2,
         true,
         false,
         bandFirst,
         true,
         {{}, false, false, aboveFirst, bandMoved, true}},
        {"application active: raised",
         moved,
         10.3,
         true,
         true,
         bandMoved,
         true,
         {{}, false, false, raised, std::nullopt, false}},
        {"the video is gone: hidden, one line",
         std::nullopt,
         10.4,
         true,
         false,
         bandMoved,
         true,
         {{"Accrochage : fenêtre vidéo Pro Tools introuvable, waveform masquée"},
          true,
          false,
          std::nullopt,
          std::nullopt,
          false}},
        {"still gone: no second line",
         std::nullopt,
         10.5,
         true,
         false,
         bandMoved,
         false,
         {{}, false, false, std::nullopt, std::nullopt, false}},
        {"back with a new id: shown, both lines, laid out again",
         recreated,
         10.6,
         true,
         false,
         bandMoved,
         false,
         {{"Accrochage : fenêtre vidéo revenue, waveform réaffichée",
           "Accrochage : la fenêtre vidéo a changé d'identifiant (4001 → 5002), waveform "
           "remontée"},
          false,
          true,
          aboveNew,
          std::nullopt,
          true}},
    };
    // One state runs through all rows, so their order matters: each tick's expected output depends
    // on what the earlier ticks stored.
    PinFollowState state;
    for (const auto& t : ticks) {
        PinFollowInput input;
        input.video = t.video;
        input.now = t.now;
        input.throttleLevelPass = t.throttle;
        input.wantsElevatedWaveform = t.elevated;
        input.panelFrame = t.panelFrame;
        input.panelVisible = t.panelVisible;
        const PinFollowStep got = followVideoWindow(state, input);
        // Set after the call, so the trace labels only the expectations for this row.
        SCOPED_TRACE(t.name);
        EXPECT_EQ(got.logLines, t.expected.logLines);
        EXPECT_EQ(got.orderOut, t.expected.orderOut);
        EXPECT_EQ(got.orderFront, t.expected.orderFront);
        EXPECT_EQ(got.placement, t.expected.placement);
        EXPECT_EQ(got.frame, t.expected.frame);
        EXPECT_EQ(got.moved, t.expected.moved);
    }
    // After the run the state holds the video level 0 and the recreated window's number.
    EXPECT_EQ(state.snappedVideoLevel, 0);
    EXPECT_EQ(state.lastVideoNumber, 5002);
}

}  // namespace
}  // namespace brontel::session
