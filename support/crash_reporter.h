#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/http_client.h"
#include "base/main_queue.h"
#include "base/preferences.h"
#include "base/serial_queue.h"

namespace brontel::support {

// A crash report found in the reports folder.
struct CrashReport {
    std::string filename;
    std::string content;
    base::WallTime modified;
};

// What a scan of the folder found: nothing new, a report, or a folder that cannot be listed.
struct CrashScanResult {
    enum class Kind { nothingNew, found, unreadableFolder };
    Kind kind = Kind::nothingNew;
    std::optional<CrashReport> report;
};

// The newest report of this application ("BrontelLite-*.ips") modified after `after`.
// A report that cannot be read counts as nothing new.
CrashScanResult findNewCrashReport(const std::filesystem::path& folder, base::WallTime after);

// The two questions put to the user before anything is sent. Answers are button indices in the
// order given.
class CrashPromptPresenter {
  public:
    virtual ~CrashPromptPresenter() = default;
    virtual int ask(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons) = 0;
    // Writes the report beside the others' temporary files and opens it for reading.
    virtual void showReport(const std::string& content, const std::string& filename) = 0;
};

// Offers a crash report from an earlier run, once, and sends it only on the user's word.
class CrashReporter : public std::enable_shared_from_this<CrashReporter> {
  public:
    static constexpr std::string_view kLastCheckDateKey = "crashReporter.lastCheckDate";
    static constexpr std::string_view kReportPrefix = "BrontelLite-";
    static constexpr std::string_view kReportExtension = ".ips";

    struct Environment {
        base::MainQueue& mainQueue;
        base::Preferences& preferences;
        const base::WallClock& wallClock;
        std::filesystem::path reportsDirectory;
        base::HttpClient* http = nullptr;  // none: nothing can be sent
        std::string appVersion;            // empty: no X-App-Version header
        std::string endpoint;              // the crash-report URL
        std::function<void(std::string_view)> systemLog;
    };

    static std::shared_ptr<CrashReporter> create(Environment environment);
    ~CrashReporter();

    // Main thread: after `afterSeconds`, scans on the scan queue.
    void scheduleScan(double afterSeconds);
    // Scan queue (or any thread in tests). May post promptToSend to the main thread.
    void scanForNewCrash();
    // Main thread: the alerts of the offer, then send on the user's word.
    void promptToSend(const std::string& content, const std::string& filename);
    // Fire and forget.
    void send(const std::string& content, const std::string& filename);

    // Set by the shell (alerts, the report opened for reading). Without it nothing is offered.
    std::shared_ptr<CrashPromptPresenter> presenter;

    // Tests: waits until every scan queued so far has finished.
    void drainScans();

  private:
    explicit CrashReporter(Environment environment);
    base::SerialQueue& scanQueue();

    Environment env_;
    std::vector<base::TimerHandle> timers_;
    std::unique_ptr<base::SerialQueue> scanQueue_;
};

}  // namespace brontel::support
