#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::testing {

// A view model in virtual time, showing plug-in data, with the diagnostic log on and written to a
// temporary folder. Times in the helpers are milliseconds since the fixture started.
class ClockFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // One hour east of UTC without the zone database: the virtual wall clock starts at
        // 08:00:00.000 UTC, so tick lines read 09:00:00.000.
        tz_.emplace("TZ", "XYZ-1");
        ::tzset();
        fresh();
    }
    void TearDown() override {
        vm_.reset();
        support::DiagnosticLog::configure({});
        tz_.reset();
        ::tzset();
    }

    // A new model, queue, store and log, for each row of a table; `stored` fills the store
    // before the model reads it.
    void fresh(const std::function<void(base::Preferences&)>& stored = {}) {
        vm_.reset();
        queue_ = std::make_unique<base::ManualMainQueue>();
        t0_ = queue_->nowNs();
        prefs_ = std::make_unique<base::InMemoryPreferences>();
        prefs_->setBool("diagnosticLoggingEnabled", true);
        if (stored) stored(*prefs_);
        logDir_ = tmp_.path() / ("log" + std::to_string(++runs_));
        support::DiagnosticLog::configure({.preferences = prefs_.get(),
                                           .hostClock = &queue_->hostClock(),
                                           .wallClock = &queue_->wallClock(),
                                           .directory = logDir_});
        vm_ = model::WaveformViewModel::create(
            {*queue_, queue_->hostClock(), queue_->wallClock(), *prefs_});
        vm_->dataSource = model::DataSource::plugin;
    }

    uint64_t ns(double ms) const {
        return static_cast<uint64_t>(static_cast<int64_t>(t0_) + std::llround(ms * 1e6));
    }
    double nowMs() const { return static_cast<double>(queue_->nowNs() - t0_) / 1e6; }
    void at(double ms) { queue_->advanceTo(ns(ms)); }

    // One tick processed at `ms`, received `hopMs` earlier.
    void tickAt(double ms, double time, bool playing = true, double rate = 1.0, double hopMs = 0.0,
                std::optional<double> sel = std::nullopt, bool looping = false) {
        at(ms);
        vm_->updateFromPlugin(time, playing, rate, looping, ns(ms - hopMs), sel);
    }

    double shown(double ms) const { return vm_->displayTime(ns(ms)); }

    // The renderer reports a drawn frame; its bookkeeping runs on the main queue.
    void draw(double time) {
        vm_->noteDrawnMedia(time);
        queue_->runUntilIdle();
    }

    std::filesystem::path logFile() const { return logDir_ / "diagnostic_brontel.log"; }

    // The log's messages, without their time columns.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(logFile()));
        for (std::string l; std::getline(in, l);) {
            const auto p = l.find("] ");
            out.push_back(p == std::string::npos ? l : l.substr(p + 2));
        }
        return out;
    }
    std::vector<std::string> logLinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : logLines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    const model::TransportClockState& clock() const { return vm_->clockState(); }

    TempDir tmp_;
    std::unique_ptr<base::ManualMainQueue> queue_;
    std::unique_ptr<base::InMemoryPreferences> prefs_;
    uint64_t t0_ = 0;
    int runs_ = 0;
    std::filesystem::path logDir_;
    std::optional<ScopedEnv> tz_;
    std::shared_ptr<model::WaveformViewModel> vm_;
};

}  // namespace brontel::testing
