#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::testing {

// A view model on virtual time over an in-memory store, recording what it sends to the plug-in;
// Qt's own events are processed for real.
class WidgetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        vm_ = model::WaveformViewModel::create(
            {queue_, queue_.hostClock(), queue_.wallClock(), prefs_});
        vm_->sendToPlugin = [this](const std::string& m) { sent_.push_back(m); };
    }
    void TearDown() override { vm_.reset(); }

    // Qt events and the view model's queued work, until nothing is left.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            queue_.runUntilIdle();
        }
    }

    // Bounded: runs both loops until `done` (real child processes may be involved).
    bool pumpUntil(const std::function<bool()>& done, int rounds = 3000) {
        for (int i = 0; i < rounds; ++i) {
            settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    base::InMemoryPreferences prefs_;
    base::ManualMainQueue queue_;
    std::vector<std::string> sent_;
    std::shared_ptr<model::WaveformViewModel> vm_;
};

}  // namespace brontel::testing
