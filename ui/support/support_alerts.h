#pragma once

#include <QWidget>
#include <string>

#include "support/crash_reporter.h"
#include "support/update_checker.h"

namespace brontel::ui {

// The crash offer's questions as message boxes; the report is shown in the default viewer from
// a copy in the temporary folder.
class CrashPromptAlerts final : public support::CrashPromptPresenter {
  public:
    int ask(const std::string& message, const std::string& informative,
            const std::vector<std::string>& buttons) override;
    void showReport(const std::string& content, const std::string& filename) override;
};

// "A new version is available": "Download" opens the checked address in the browser.
void showUpdateAlert(const support::UpdateChecker& checker, const std::string& latestVersion,
                     const std::string& downloadURL);

}  // namespace brontel::ui
