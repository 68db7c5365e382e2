#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/published.h"
#include "support/debug_support.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace brontel::model {
class WaveformViewModel;
}
namespace brontel::base {
class MainQueue;
class Preferences;
}  // namespace brontel::base

namespace brontel::ui {

// What the debug window needs besides the view model.
struct DebugWindowEnvironment {
    base::MainQueue& mainQueue;
    base::Preferences& preferences;
    std::string appVersion;
    std::string osDescription;
    std::function<std::optional<std::string>()> proToolsVersion;
    // The command that starts this application again (its executable and arguments).
    std::vector<std::string> relaunchCommand;
    // Ends the application normally once the fresh start is under way.
    std::function<void()> quit;
};

// "Brontel: Debug": the few controls support staff ask users to touch.
class DebugWindow final : public QWidget {
    Q_OBJECT
  public:
    DebugWindow(std::shared_ptr<model::WaveformViewModel> viewModel,
                DebugWindowEnvironment environment, QWidget* parent = nullptr);
    ~DebugWindow() override;

    // The folder the chooser returned: stored when usable, otherwise refused with the warning.
    // Returns whether it was stored.
    bool useChosenFolder(const QString& path);
    void useDefaultFolder();
    void refreshFolderRows();
    void copySystemInfo();
    void clickClearPreferences();

    // For tests: the texts on show.
    QString connectionText() const;
    QString currentFolderText() const;
    QString freeSpaceText() const;
    QString folderWarningText() const;
    QString clearButtonText() const;
    QString copyButtonText() const;
    bool loggingSwitchOn() const;
    void setLoggingSwitch(bool on);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void chooseFolder();
    void revealLogFolder();

    std::shared_ptr<model::WaveformViewModel> viewModel_;
    DebugWindowEnvironment env_;
    support::DebugWindowState state_;
    // Lets a worker hand its result back only while the window exists.
    struct Relay {
        std::mutex mutex;
        DebugWindow* window = nullptr;
        base::MainQueue* queue = nullptr;
    };
    std::shared_ptr<Relay> relay_;
    base::Subscription connectedSub_;
    base::Subscription confirmSub_;
    base::Subscription copiedSub_;
    int refreshTick_ = 0;

    QLabel* connection_ = nullptr;
    QLabel* currentFolder_ = nullptr;
    QLabel* freeSpace_ = nullptr;
    QLabel* folderWarning_ = nullptr;
    QCheckBox* logging_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
};

}  // namespace brontel::ui
