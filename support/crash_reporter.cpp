/*
 * Finds a crash report written after the last check, asks the user through a presenter whether to
 * send it, and posts it over HTTP only on a yes. scheduleScan sets a timer on the main queue that
 * hands scanForNewCrash to a serial scan queue made on first use. The scan reads and updates the
 * last-check date in preferences; when it finds a report it posts promptToSend back to the main
 * queue, which may call send. Each hop holds only a weak reference, so a reporter destroyed in
 * between ends the chain.
 */
#include "support/crash_reporter.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/paths.h"

namespace brontel::support {
namespace {

// The file clock is converted to the system clock, then cast to WallTime's duration.
base::WallTime toWallTime(std::filesystem::file_time_type t) {
    return std::chrono::time_point_cast<base::WallTime::duration>(
        std::chrono::file_clock::to_sys(t));
}

// The name must be longer than prefix and extension together, so "BrontelLite-.ips" is refused
// while "BrontelLite-x.ips" passes.
bool isOurReport(const std::string& name) {
    return name.size() >
               CrashReporter::kReportPrefix.size() + CrashReporter::kReportExtension.size() &&
           name.rfind(CrashReporter::kReportPrefix, 0) == 0 &&
           name.compare(name.size() - CrashReporter::kReportExtension.size(),
                        CrashReporter::kReportExtension.size(),
                        CrashReporter::kReportExtension) == 0;
}

// "~/…" for a folder under the home folder, as a person would type it.
std::string displayPath(const std::filesystem::path& folder) {
    const std::string home = base::homeDirectory().string();
    const std::string text = folder.string();
    // Requires home plus "/", so a sibling such as "<home>2/x" is not shortened, and the home
    // folder itself is left as typed.
    if (!home.empty() && text.rfind(home + "/", 0) == 0) return "~" + text.substr(home.size());
    return text;
}

}  // namespace

CrashScanResult findNewCrashReport(const std::filesystem::path& folder, base::WallTime after) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // Only failing to open the folder counts as unreadable. An error while iterating ends the loop
    // and keeps what was found so far.
    if (error) return {CrashScanResult::Kind::unreadableFolder, std::nullopt};

    std::optional<std::filesystem::path> newest;
    base::WallTime newestDate{};
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!isOurReport(name)) continue;
        std::error_code timeError;
        const auto modified = it->last_write_time(timeError);
        if (timeError) continue;
        const base::WallTime date = toWallTime(modified);
        // The date of the last report offered comes back from the preferences to the
        // millisecond: compared finer, the same report would be offered again.
        if (std::chrono::floor<std::chrono::milliseconds>(date) <=
            std::chrono::floor<std::chrono::milliseconds>(after)) {
            continue;
        }
        // On equal dates the first entry met in directory order stays.
        if (!newest || date > newestDate) {
            newest = it->path();
            newestDate = date;
        }
    }
    if (!newest) return {};

    std::ifstream in(*newest, std::ios::binary);
    if (!in) return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    // A read failure comes back as nothing new. The last-check date is then left alone, so the
    // same report is tried again on the next scan.
    if (in.bad()) return {};
    return {CrashScanResult::Kind::found,
            CrashReport{newest->filename().string(), buffer.str(), newestDate}};
}

std::shared_ptr<CrashReporter> CrashReporter::create(Environment environment) {
    // Uses new directly because the constructor is private, which make_shared cannot reach.
    return std::shared_ptr<CrashReporter>(new CrashReporter(std::move(environment)));
}

CrashReporter::CrashReporter(Environment environment) : env_(std::move(environment)) {}

CrashReporter::~CrashReporter() {
    timers_.clear();
    scanQueue_.reset();  // finishes a scan under way; its result finds no reporter
}

base::SerialQueue& CrashReporter::scanQueue() {
    if (!scanQueue_) scanQueue_ = std::make_unique<base::SerialQueue>("brontel.crashreporter.scan");
    return *scanQueue_;
}

void CrashReporter::scheduleScan(double afterSeconds) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    const auto delay =
        std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(afterSeconds));
    // Every call adds a handle, and the handles are kept until the reporter is destroyed.
    timers_.push_back(
        env_.mainQueue.postAfter(delay, base::weakly(shared_from_this(), [](CrashReporter& self) {
                                     // Captures a weak pointer, so a queued scan does not keep the
                                     // reporter alive.
                                     self.scanQueue().async([weak = self.weak_from_this()] {
                                         if (auto strong = weak.lock()) strong->scanForNewCrash();
                                     });
                                 })));
}

void CrashReporter::scanForNewCrash() {
    const auto stored = env_.preferences.getDate(kLastCheckDateKey);
    // An absent date marks the first run: now is stored, and reports older than it are never
    // offered.
    if (!stored.present()) {
        // The first run never offers an older report.
        env_.preferences.setDate(kLastCheckDateKey, env_.wallClock.now());
        return;
    }
    const CrashScanResult result = findNewCrashReport(env_.reportsDirectory, *stored.value);
    // The failure is logged, and the stored date stays unchanged so the next scan tries again.
    if (result.kind == CrashScanResult::Kind::unreadableFolder) {
        if (env_.systemLog)
            env_.systemLog("CrashReporter : " + displayPath(env_.reportsDirectory) + " illisible");
        return;
    }
    if (result.kind != CrashScanResult::Kind::found) return;
    const CrashReport& report = *result.report;
    // Whatever the user answers, the same report is never offered twice.
    env_.preferences.setDate(kLastCheckDateKey, report.modified);
    if (env_.systemLog)
        env_.systemLog("CrashReporter : rapport de crash détecté (" + report.filename +
                       "), proposition d'envoi");
    env_.mainQueue.post(
        [weak = weak_from_this(), content = report.content, filename = report.filename] {
            if (auto self = weak.lock()) self->promptToSend(content, filename);
        });
}

void CrashReporter::promptToSend(const std::string& content, const std::string& filename) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    // The local copy keeps the same presenter across both questions, even if the field is
    // reassigned meanwhile.
    auto shown = presenter;
    if (!shown) return;
    const int first = shown->ask(
        "Brontel quit unexpectedly last time",
        "Send a crash report to help fix it? It is the diagnostic file macOS wrote when the app "
        "quit: the error, the code that was running, and your macOS and app versions. Choose "
        "Show Report to read it first.",
        {"Don't Send", "Send Report", "Show Report…"});
    // Indices follow the button lists: 0 is Don't Send, 1 is Send Report, 2 is Show Report; any
    // other answer sends nothing.
    if (first == 1) {
        send(content, filename);
        return;
    }
    if (first != 2) return;
    shown->showReport(content, filename);
    const int second = shown->ask(
        "Send this crash report?",
        "You can close the report window at any time. Nothing is sent unless you choose to.",
        {"Don't Send", "Send Report"});
    if (second == 1) send(content, filename);
}

void CrashReporter::send(const std::string& content, const std::string& filename) {
    // Without a client or an endpoint nothing happens, and the caller is not told.
    if (!env_.http || env_.endpoint.empty()) return;
    base::HttpRequest request;
    request.method = "POST";
    request.url = env_.endpoint;
    request.timeout = std::chrono::seconds(8);
    request.headers.emplace_back("Content-Type", "text/plain");
    request.headers.emplace_back("X-Crash-Filename", filename);
    if (!env_.appVersion.empty()) request.headers.emplace_back("X-App-Version", env_.appVersion);
    request.body = content;
    // The response is ignored and there is no retry; the date was already advanced, so the report
    // is not offered again.
    env_.http->send(std::move(request), [](const base::HttpResponse&) {});
}

void CrashReporter::drainScans() {
    // Does nothing when no scan queue was ever made.
    if (scanQueue_) scanQueue_->drain();
}

}  // namespace brontel::support
