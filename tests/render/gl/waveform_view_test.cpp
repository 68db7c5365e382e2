#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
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

TEST_F(ViewTest, PlayingViewWritesCadenceAndFrameMeasurement) {
    vm_->allSamples.assign(500000, 0.0f);
    for (size_t i = 0; i < vm_->allSamples.size(); ++i) {
        vm_->allSamples[i] =
            static_cast<float>(0.5 + 0.4 * std::sin(static_cast<double>(i) * 0.21));
    }
    ++vm_->waveformGeneration;
    WaveformView view(vm_);
    view.resize(600, 100);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return view.framesDrawn() >= 1; }));
    // Playing: the model's clock runs with the host clock from its zero epoch.
    vm_->isPlaying = true;
    ASSERT_TRUE(
        pumpUntil([&] { return !logLines("GEO").empty() && !logLines("CADENCE").empty(); }, 15000));
    const std::string geo = logLines("GEO").front();
    EXPECT_EQ(geo.rfind("GEO (90 img, chemin tuiles) | Δmédia ms med=", 0), 0u) << geo;
    const std::string cadence = logLines("CADENCE").front();
    EXPECT_EQ(cadence.rfind("CADENCE 2.", 0), 0u) << cadence;
    EXPECT_NE(cadence.find(" | TEMPS GPU ms: "), std::string::npos) << cadence;
    EXPECT_EQ(view.lastPath(), "tuiles");
    vm_->isPlaying = false;
}

TEST_F(ViewTest, ScreenChangeRetargetsTheLink) {
    WaveformView view(vm_);
    view.resize(300, 80);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return view.framesDrawn() >= 1; }));
    QWindow* handle = view.window()->windowHandle();
    ASSERT_TRUE(handle);
    emit handle->screenChanged(handle->screen());
    EXPECT_EQ(logLines("WaveformMTKView : changement d'écran").size(), 1u);
    EXPECT_EQ(logLines("WaveformMTKView : changement d'écran").front(),
              "WaveformMTKView : changement d'écran — lien recalé, cadence à réapprendre");
    // The content is drawn again on the new screen, and the link runs on.
    const uint64_t before = view.framesDrawn();
    EXPECT_TRUE(pumpUntil([&] { return view.framesDrawn() > before; }));
    EXPECT_EQ(view.linkKind(), "X Present");
}

// Presses on the waveform reach the panel under it, which moves the window when dragged.
TEST_F(ViewTest, PressesReachTheWidgetUnderneath) {
    struct Panel : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } panel;
    auto* view = new WaveformView(vm_, &panel);
    panel.resize(300, 80);
    view->resize(300, 80);
    panel.show();
    ASSERT_TRUE(pumpUntil([&] { return view->framesDrawn() >= 1; }));
    QWidget* hit = panel.childAt(150, 40);
    EXPECT_EQ(hit, nullptr);  // the view is not a target: the panel itself is
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(150, 40),
                      panel.mapToGlobal(QPointF(150, 40)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(hit ? hit : &panel, &press);
    EXPECT_EQ(panel.presses, 1);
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
