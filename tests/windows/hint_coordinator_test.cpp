// Hover hints in virtual time.

#include "windows/hints/hint_coordinator.h"

#include <gtest/gtest.h>

#include "base/manual_main_queue.h"

namespace {

using namespace std::chrono_literals;
using brontel::base::ManualMainQueue;
using brontel::base::Rect;
using brontel::windows::HintCoordinator;
using brontel::windows::HoverHint;

// Gear and triangle share the panel layer; the third hint belongs to a second identifier, standing
// for another window.
class HintTest : public ::testing::Test {
  protected:
    ManualMainQueue queue_;
    HintCoordinator coordinator_{queue_, queue_.hostClock()};
    uint64_t panel_ = coordinator_.makeIdentifier();
    uint64_t settings_ = coordinator_.makeIdentifier();
    HoverHint gear_{coordinator_, panel_, "Click: settings. Drag: move window"};
    HoverHint triangle_{coordinator_, panel_, "Drag: resize window"};
    HoverHint inOtherWindow_{coordinator_, settings_, "Seconds of audio shown ahead"};
    Rect anchor_{{8, 98}, {32, 32}};

    // Empty when no bubble is active.
    std::string shownText() const {
        return coordinator_.active.get() ? coordinator_.active.get()->text : "";
    }
};

// The delay is exactly 350 ms: at 349 ms nothing shows, at 350 ms the bubble carries the hint's
// text, layer and anchor.
TEST_F(HintTest, AHintWaitsThreeHundredFiftyMilliseconds) {
    gear_.pointerEntered(anchor_);
    queue_.advance(349ms);
    EXPECT_EQ(shownText(), "");
    queue_.advance(1ms);
    EXPECT_EQ(shownText(), "Click: settings. Drag: move window");
    EXPECT_TRUE(gear_.isShowing());
    EXPECT_EQ(coordinator_.active.get()->layer, panel_);
    EXPECT_EQ(coordinator_.active.get()->anchor, anchor_);
}

TEST_F(HintTest, LeavingBeforeTheDelayShowsNothing) {
    gear_.pointerEntered(anchor_);
    queue_.advance(200ms);
    gear_.pointerLeft();
    queue_.advance(2s);
    EXPECT_EQ(shownText(), "");
    EXPECT_FALSE(gear_.isShowing());
}

// A hide starts a 1.2 s warm period; 1199 ms shows the next hint at once, while 1200 ms and more
// make it wait the full 350 ms again.
TEST_F(HintTest, WithinOnePointTwoSecondsOfAHideTheNextShowsAtOnce) {
    struct Case {
        std::chrono::milliseconds pause;
        bool atOnce;
    };
    for (const Case c :
         {Case{0ms, true}, Case{1199ms, true}, Case{1200ms, false}, Case{5000ms, false}}) {
        SCOPED_TRACE(c.pause.count());
        gear_.pointerEntered(anchor_);
        queue_.advance(350ms);
        ASSERT_TRUE(gear_.isShowing());
        gear_.pointerLeft();
        EXPECT_EQ(shownText(), "");
        queue_.advance(c.pause);
        triangle_.pointerEntered(anchor_);
        // runUntilIdle runs pending work without moving time, so a bubble here came with no delay.
        queue_.runUntilIdle();
        EXPECT_EQ(shownText() == "Drag: resize window", c.atOnce);
        queue_.advance(350ms);
        EXPECT_EQ(shownText(), "Drag: resize window");
        triangle_.pointerLeft();
        // 10 s ends the warm period before the next case.
        queue_.advance(10s);
    }
}

// Only one bubble exists across all layers: a second hint taking over clears the first one's
// showing state.
TEST_F(HintTest, OneBubbleInTheWholeApplication) {
    gear_.pointerEntered(anchor_);
    queue_.advance(350ms);
    // Entering a control of another window without leaving the first (the pointer jumped).
    inOtherWindow_.pointerEntered(anchor_);
    queue_.advance(350ms);
    EXPECT_EQ(coordinator_.active.get()->layer, settings_);
    EXPECT_FALSE(gear_.isShowing());
    EXPECT_TRUE(inOtherWindow_.isShowing());
    // The first control's late leave does not take the other window's bubble away.
    gear_.pointerLeft();
    EXPECT_EQ(shownText(), "Seconds of audio shown ahead");
}

// A click hides the shown bubble and also cancels hints still waiting on their delay, so nothing
// appears later.
TEST_F(HintTest, AClickPutsEveryHintAwayPendingOnesIncluded) {
    triangle_.pointerEntered(anchor_);
    queue_.advance(350ms);
    inOtherWindow_.pointerEntered(anchor_);  // pending: nothing was hidden yet
    EXPECT_TRUE(inOtherWindow_.isPending());
    gear_.pointerEntered(anchor_);
    gear_.clicked();
    EXPECT_EQ(shownText(), "");
    EXPECT_FALSE(inOtherWindow_.isPending());
    queue_.advance(1s);
    EXPECT_EQ(shownText(), "");
    EXPECT_FALSE(triangle_.isShowing());
}

// Destroying a hint takes away its bubble, and advancing time afterwards shows none of its work is
// still scheduled.
TEST_F(HintTest, AControlThatGoesAwayTakesItsBubbleWithIt) {
    {
        HoverHint transient(coordinator_, panel_, "Drag to resize the waveform height");
        transient.pointerEntered(anchor_);
        queue_.advance(350ms);
        EXPECT_EQ(shownText(), "Drag to resize the waveform height");
    }
    EXPECT_EQ(shownText(), "");
    queue_.advance(1s);  // nothing left to fire
}

}  // namespace
