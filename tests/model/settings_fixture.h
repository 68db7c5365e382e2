#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::testing {

// A view model made over a store the test fills first, recording what it sends to the plug-in,
// with the diagnostic log on and written to a temporary folder.
class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        prefs_.setBool("diagnosticLoggingEnabled", true);
        support::DiagnosticLog::configure({.preferences = &prefs_,
                                           .hostClock = &queue_.hostClock(),
                                           .wallClock = &queue_.wallClock(),
                                           .directory = tmp_.path() / "log"});
    }
    void TearDown() override {
        vm_.reset();
        support::DiagnosticLog::configure({});
    }

    model::WaveformViewModel& make() {
        vm_ = model::WaveformViewModel::create(
            {queue_, queue_.hostClock(), queue_.wallClock(), prefs_});
        vm_->sendToPlugin = [this](const std::string& m) { sent_.push_back(m); };
        return *vm_;
    }

    // Everything but the log switch.
    void clearPreferences() {
        for (const auto& key : prefs_.keys())
            if (key != "diagnosticLoggingEnabled") prefs_.remove(key);
    }

    // A session open with the plug-in's greeting.
    void openSession() { vm_->pluginHello("Dial 1"); }

    std::vector<std::string> sentOfType(const std::string& type) const {
        std::vector<std::string> out;
        const std::string head = "{\"type\":\"" + type + "\"";
        for (const auto& m : sent_)
            if (m.rfind(head, 0) == 0) out.push_back(m);
        return out;
    }

    // The log's messages, without their time columns.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(tmp_.path() / "log" / "diagnostic_brontel.log"));
        for (std::string l; std::getline(in, l);) {
            const auto p = l.find("] ");
            out.push_back(p == std::string::npos ? l : l.substr(p + 2));
        }
        return out;
    }

    TempDir tmp_;
    base::InMemoryPreferences prefs_;
    base::ManualMainQueue queue_;
    std::vector<std::string> sent_;
    std::shared_ptr<model::WaveformViewModel> vm_;
};

}  // namespace brontel::testing
