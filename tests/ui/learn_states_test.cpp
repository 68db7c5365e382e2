// The learn controls through a whole learn: the settings panel's button starts it, the ptsl_learn
// stand-in bounces for real, and the plug-in's state messages come as the plug-in sends them
// (scanning once told the learn started, ready once it has stored the waveform).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "common/temp_dir.h"
#include "learn/ptsl_runner.h"
#include "ui/learning_overlay.h"
#include "ui/settings_window_view.h"
#include "widget_fixture.h"

namespace {

using brontel::learn::PtslExecutable;
using brontel::model::DataSource;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::ui::LearningOverlayController;
using brontel::ui::OverlayMode;
using brontel::ui::SettingsWindowView;

class LearnStatesTest : public brontel::testing::WidgetFixture {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(work_);
        prefs_.setString("bounceWorkDirectory", work_.string());
        WidgetFixture::SetUp();
        vm_->findLearnHelper = [] { return PtslExecutable::script(BRONTEL_PTSL_SIM_SCRIPT); };
        // The plug-in: answers the start of a learn with "scanning", the stored waveform with
        // "ready".
        vm_->sendToPlugin = [this](const std::string& m) {
            sent_.push_back(m);
            if (m == R"({"type":"learn_started"})") pending_.push_back("scanning");
            if (m.rfind(R"({"type":"store_waveform")", 0) == 0) pending_.push_back("ready");
        };
        view_ = std::make_unique<SettingsWindowView>(*vm_);
        view_->resize(355, 945);
        view_->show();
        overlay_ = std::make_unique<LearningOverlayController>(*vm_);
    }
    void TearDown() override {
        overlay_.reset();
        view_.reset();
        WidgetFixture::TearDown();
    }
    // Delivers what the plug-in has answered so far, as its messages would arrive.
    void pluginAnswers() {
        auto answers = std::move(pending_);
        pending_.clear();
        for (const auto& s : answers) vm_->updatePluginState(s);
    }
    QString label() const { return view_->learnButton()->text(); }
    bool enabled() const { return view_->learnButton()->isEnabled(); }

    TempDir tmp_;
    std::filesystem::path work_ = tmp_ / "work";
    ScopedEnv speed_{"BRONTEL_PTSL_SIM_SPEED", "40"};
    ScopedEnv selection_{"BRONTEL_PTSL_SIM_SELECTION", "4-6"};
    std::vector<std::string> pending_;
    std::unique_ptr<SettingsWindowView> view_;
    std::unique_ptr<LearningOverlayController> overlay_;
};

TEST_F(LearnStatesTest, ButtonAndOverlayThroughALearnFromThePanel) {
    EXPECT_EQ(label(), "Learn Selection");
    EXPECT_FALSE(enabled());

    vm_->pluginHello("Dial 1");
    vm_->updatePluginState("ready");
    settle();
    EXPECT_EQ(label(), "Learn Selection");
    EXPECT_TRUE(enabled());

    QTest::mouseClick(view_->learnButton(), Qt::LeftButton);
    ASSERT_TRUE(vm_->learnProcess) << ::testing::PrintToString(sent_);
    pluginAnswers();
    settle();
    EXPECT_EQ(label(), QString::fromUtf8("Learning…"));
    EXPECT_FALSE(enabled());
    EXPECT_EQ(overlay_->mode(), OverlayMode::learning);
    EXPECT_TRUE(overlay_->panel()->isVisible());

    // The stand-in bounces for real; the progress watch runs in virtual time.
    ASSERT_TRUE(pumpUntil([&] {
        queue_.advance(std::chrono::milliseconds(400));
        return !vm_->learnProcess && !vm_->bounceWatchArmé();
    }));
    vm_->waitForLearnIngest();
    settle();
    pluginAnswers();
    settle();
    ASSERT_TRUE(vm_->learnSummary().has_value());
    EXPECT_TRUE(vm_->learnSummary()->ok) << vm_->learnSummary()->reason;
    EXPECT_EQ(vm_->dataSource(), DataSource::plugin);
    EXPECT_EQ(label(), "Learn && Insert Selection");
    EXPECT_TRUE(enabled());
    EXPECT_TRUE(view_->clearButton()->isEnabled());
    EXPECT_EQ(overlay_->mode(), OverlayMode::summary);
    EXPECT_EQ(overlay_->panel()->size(), QSize(400, 214));
}

}  // namespace
