#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "../log_fixture.h"
#include "base/clock.h"
#include "model/waveform_view_model.h"
#include "platform/linux/x11_display_link.h"
#include "render/gl/waveform_view.h"

namespace brontel::render::gl {
namespace {

// Runs the event loop until `done` or about `ms` milliseconds have passed (a bound, not a timing
// under test).
template <class F>
bool pumpUntil(F done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class ViewTest : public testing::LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        // A view reads the real host clock; the model here lives on this thread's real queue.
        vm_ = model::WaveformViewModel::create(
            {queue_, base::SystemHostClock::instance(), queue_.wallClock(), prefs_});
        vm_->allSamples.assign(6000, 0.6f);
        vm_->dataSource = model::DataSource::plugin;
        ++vm_->waveformGeneration;
    }
    std::shared_ptr<model::WaveformViewModel> vm_;
};

TEST_F(ViewTest, ShownViewIsPacedByXPresentAndStopsWhenHidden) {
    WaveformView view(vm_);
    view.resize(400, 100);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return view.framesDrawn() >= 1; }));
    EXPECT_EQ(view.linkKind(), "X Present");
    EXPECT_EQ(logLines("WaveformMTKView : lien d'affichage X Present").size(), 1u);

    // Stopped and unchanged: the idle rule lets the view rest after the first frames.
    pumpUntil([] { return false; }, 600);
    const uint64_t resting = view.framesDrawn();
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(view.framesDrawn(), resting);

    // A setting change draws again.
    vm_->lookaheadSeconds = 6.0;
    EXPECT_TRUE(pumpUntil([&] { return view.framesDrawn() > resting; }));

    view.hide();
    QApplication::processEvents();
    const uint64_t hidden = view.framesDrawn();
    vm_->lookaheadSeconds = 7.0;
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(view.framesDrawn(), hidden);
}

TEST_F(ViewTest, ViewWithoutItsModelDrawsNothing) {
    auto vm = model::WaveformViewModel::create(
        {queue_, base::SystemHostClock::instance(), queue_.wallClock(), prefs_});
    WaveformView view(vm);
    vm.reset();
    view.resize(200, 60);
    view.show();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(view.framesDrawn(), 0u);
}

struct Collected {
    std::mutex m;
    std::vector<uint64_t> targets;
    std::vector<uint64_t> at;
    size_t size() {
        std::lock_guard l(m);
        return targets.size();
    }
};

TEST(DisplayLink, PresentAndTimerDeliverFutureScanOutTimes) {
    QWindow window;
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.isExposed(); }));
    for (bool present : {true, false}) {
        auto link =
            platform::makeX11DisplayLink(static_cast<uint32_t>(window.winId()), nullptr, present);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->kind(), present ? "X Present" : "minuterie RandR");
        Collected c;
        ASSERT_TRUE(link->start([&](uint64_t target) {
            std::lock_guard l(c.m);
            c.targets.push_back(target);
            c.at.push_back(base::SystemHostClock::instance().nowNs());
        }));
        ASSERT_TRUE(pumpUntil([&] { return c.size() >= 6; }));
        link->stop();
        const size_t after = c.size();
        pumpUntil([] { return false; }, 100);
        EXPECT_EQ(c.size(), after) << "a callback after stop";
        std::lock_guard l(c.m);
        for (size_t i = 1; i < c.targets.size(); ++i) {
            // Forward, give or take a software server's late vblank stamps.
            EXPECT_GT(static_cast<double>(c.targets[i]) - static_cast<double>(c.targets[i - 1]),
                      -5e6);
            // A scan-out time near the callback: the next vblank, give or take a callback that a
            // busy machine woke late.
            const double lead = static_cast<double>(c.targets[i]) - static_cast<double>(c.at[i]);
            EXPECT_LT(std::abs(lead), 100e6);
        }
        EXPECT_GT(c.targets.back(), c.targets.front());
        EXPECT_GT(link->nominalPeriodNs(), 1e6);
    }
}

}  // namespace
}  // namespace brontel::render::gl
