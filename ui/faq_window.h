#pragma once

#include <QObject>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class QTextBrowser;
class QWidget;

namespace brontel::ui {

// The application's data folder: $BRONTEL_DATA_DIR when set, else share/brontel beside the
// executable's folder (the build tree lays it out the same way as an installation).
std::filesystem::path applicationDataDirectory();

// The packaged FAQ page in its own window, made on first show and kept. File links stay in the
// window; every other link opens in the default browser and the page stays where it was. Without
// the page, a line goes to the system log and the online FAQ opens in the browser instead.
class FaqWindowController final : public QObject {
    Q_OBJECT
  public:
    explicit FaqWindowController(std::filesystem::path dataDirectory, QObject* parent = nullptr);
    ~FaqWindowController() override;

    void show();
    QWidget* window() const { return window_.get(); }
    QTextBrowser* browser() const { return browser_; }
    int buildCount() const { return builds_; }

    // Replaceable for tests; by default the desktop's browser and syslog(3).
    std::function<void(const QUrl&)> openExternally;
    std::function<void(std::string_view)> systemLog;

  private:
    bool build();
    void linkClicked(const QUrl& url);

    std::filesystem::path dataDirectory_;
    std::unique_ptr<QWidget> window_;
    QTextBrowser* browser_ = nullptr;
    int builds_ = 0;
};

}  // namespace brontel::ui
