/*
 * Crashes a real child process to check the crash handler, then drives CrashReporter's start-up
 * scan with a manual queue, in-memory preferences, a scripted user and a recording HTTP client.
 * Each scan is scheduled, the queue's clock is advanced past its delay, and the queue is run until
 * idle, so every prompt and request is finished before the test checks it. Report dates are set
 * through file modification times and compared against the last-check date kept in the
 * preferences.
 */
#include "support/crash_reporter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/manual_main_queue.h"
#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "support/crash_handler.h"

namespace brontel::support {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The probe binary is found under the build folder named by BRONTEL_BUILD_DIR.
fs::path probePath() {
    return fs::path(std::getenv("BRONTEL_BUILD_DIR")) / "tests" / "support" / "crash_probe";
}

// Every entry is listed, unfiltered, so a stray file would make the one-report check fail;
// directory_iterator throws if the folder does not exist.
std::vector<fs::path> reportsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

// `how` is the probe's second argument, `signal` the one it must die of, and `name` the text
// expected after "Exception Type: " in the report.
struct CrashCase {
    const char* how;
    int signal;
    const char* name;
};

// Makes gtest print a case by its `how` word instead of its raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.how;
}

class CrashHandlerTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandlerTest, ACrashLeavesOneWellFormedReportAndStillDiesOfItsSignal) {
    const CrashCase c = GetParam();
    TempDir dir;
    const fs::path reports = dir / "DiagnosticReports";
    testing::SpawnedProcess child(probePath(), {reports.string(), c.how}, {}, dir / "probe");
    ASSERT_TRUE(child.started());
    // The probe must not end normally; the raw wait status below tells which signal ended it.
    EXPECT_FALSE(child.waitForExit());
    ASSERT_TRUE(child.waitStatus());
    const int status = *child.waitStatus();
    // The handler writes its report and must still let the process die of the original signal, not
    // exit with a code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const auto files = reportsIn(reports);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // One file named with the date and a six-digit time of day, ending in .ips.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(BrontelLite-\d{4}-\d\d-\d\d-\d{6}\.ips)")))
        << name;
    const std::string text = testing::readFile(files[0]);
    EXPECT_NE(text.find("Version:        0.1.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("OS Version:     "), std::string::npos);
    // For the segv case this looks for "Exception Type: SIGSEGV (signal " followed by SIGSEGV's
    // number.
    EXPECT_NE(text.find(std::string("Exception Type: ") + c.name + " (signal " +
                        std::to_string(c.signal)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Fault Address:  0x"), std::string::npos);
    // The frames name the program that crashed.
    const auto trace = text.find("Backtrace:\n");
    ASSERT_NE(trace, std::string::npos);
    // The search starts at the backtrace, so a mention of crash_probe earlier in the header does
    // not count.
    EXPECT_NE(text.find("crash_probe", trace), std::string::npos) << text;
}

// Each instance is named after its `how` word, for example X11 style
// "Signals/CrashHandlerTest.…/segv".
INSTANTIATE_TEST_SUITE_P(Signals, CrashHandlerTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"abort", SIGABRT, "SIGABRT"},
                                           CrashCase{"fpe", SIGFPE, "SIGFPE"},
                                           CrashCase{"bus", SIGBUS, "SIGBUS"}),
                         [](const auto& info) { return std::string(info.param.how); });

// Answers the alerts as a user would, and records what was asked.
class ScriptedUser final : public CrashPromptPresenter {
  public:
    // Answers are used front first, one per prompt.
    std::vector<int> answers;
    std::vector<std::string> messages;
    std::vector<std::string> shown;
    int ask(const std::string& message, const std::string&,
            const std::vector<std::string>&) override {
        messages.push_back(message);
        // Once the script runs out, every further prompt gets 0, which the tests use as Don't
        // Send.
        if (answers.empty()) return 0;
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void showReport(const std::string&, const std::string& filename) override {
        shown.push_back(filename);
    }
};

// Counts what would go out; the real upload is checked against a real server elsewhere.
class RecordingHttp final : public base::HttpClient {
  public:
    std::vector<base::HttpRequest> sent;
    // The callback is dropped, so no response ever comes back to the reporter.
    void send(base::HttpRequest request, std::function<void(base::HttpResponse)>) override {
        sent.push_back(std::move(request));
    }
};

class CrashScanTest : public ::testing::Test {
  protected:
    base::ManualMainQueue queue;
    base::InMemoryPreferences prefs;
    TempDir dir;
    fs::path reports = dir / "DiagnosticReports";
    RecordingHttp http;
    std::vector<std::string> systemLines;
    // Held by shared_ptr because the reporter's presenter is assigned from it.
    std::shared_ptr<ScriptedUser> user = std::make_shared<ScriptedUser>();
    std::shared_ptr<CrashReporter> reporter;

    void SetUp() override {
        fs::create_directories(reports);
        // The queue serves as both main queue and wall clock, and system-log lines are collected
        // into systemLines.
        reporter =
            CrashReporter::create({queue, prefs, queue.wallClock(), reports, &http, "0.1.0",
                                   "https://127.0.0.1/api/crash-report-lite",
                                   [this](std::string_view l) { systemLines.emplace_back(l); }});
        reporter->presenter = user;
    }

    void writeReport(const std::string& name, base::WallTime modified, std::string text = "boom") {
        testing::writeFile(reports / name, text);
        // The system time is converted to the file clock so the scan sees the same instant the
        // test compares against.
        fs::last_write_time(reports / name, std::chrono::file_clock::from_sys(modified));
    }

    // Runs one scan as start-up schedules it, to the end.
    void scan() {
        // The 1.5-second delay is matched by advancing exactly 1500 ms, which brings the scheduled
        // scan due before it is drained.
        reporter->scheduleScan(1.5);
        queue.advance(std::chrono::milliseconds(1500));
        reporter->drainScans();
        queue.runUntilIdle();
    }
};

// With no last-check date stored, even a report an hour old is not offered; the scan only records
// the current time.
TEST_F(CrashScanTest, FirstLaunchOffersNothingAndRemembersNow) {
    writeReport("BrontelLite-2020-01-01-000000.ips",
                queue.wallClock().now() - std::chrono::hours(1));
    scan();
    EXPECT_TRUE(user->messages.empty());
    const auto stored = prefs.getDate(CrashReporter::kLastCheckDateKey);
    ASSERT_TRUE(stored.present());
    EXPECT_EQ(*stored.value, queue.wallClock().now());
}

// With the last check two hours back, both a (1 h old) and b (30 min old) are new, yet only b, the
// newest, is offered.
TEST_F(CrashScanTest, TheNewestOfTwoNewReportsIsOfferedOnceAndTheOlderNever) {
    const auto t0 = queue.wallClock().now();
    prefs.setDate(CrashReporter::kLastCheckDateKey, t0 - std::chrono::hours(2));
    writeReport("BrontelLite-a.ips", t0 - std::chrono::hours(1), "older");
    writeReport("BrontelLite-b.ips", t0 - std::chrono::minutes(30), "newer");
    // Not ours: another program, another extension.
    writeReport("OtherApp-c.ips", t0 - std::chrono::minutes(1));
    writeReport("BrontelLite-d.crash", t0 - std::chrono::minutes(1));

    user->answers = {0};  // Don't Send
    scan();
    ASSERT_EQ(user->messages.size(), 1u);
    EXPECT_EQ(user->messages[0], "Brontel quit unexpectedly last time");
    ASSERT_EQ(systemLines.size(), 1u);
    // The system log line is in French and names the offered file.
    EXPECT_EQ(systemLines[0],
              "CrashReporter : rapport de crash détecté (BrontelLite-b.ips), proposition d'envoi");
    EXPECT_TRUE(http.sent.empty());

    // The late second scan of the same launch, and the next launch: nothing again.
    scan();
    // The first scan moved the stored date forward, so neither later scan finds anything new.
    scan();
    EXPECT_EQ(user->messages.size(), 1u);
}

// The application's store keeps dates to the millisecond while files carry nanoseconds: the report
// just offered must not come back once its date has been through the store.
TEST_F(CrashScanTest, AReportIsNotOfferedAgainAfterItsDateLostItsNanosecondsInTheStore) {
    const auto t0 = queue.wallClock().now();
    prefs.setDate(CrashReporter::kLastCheckDateKey, t0 - std::chrono::hours(2));
    // The file time carries 123456789 ns past a whole second, finer than the store keeps.
    writeReport("BrontelLite-a.ips",
                std::chrono::floor<std::chrono::seconds>(t0 - std::chrono::hours(1)) +
                    std::chrono::nanoseconds(123456789));
    user->answers = {0};
    scan();
    ASSERT_EQ(user->messages.size(), 1u);

    const auto stored = prefs.getDate(CrashReporter::kLastCheckDateKey);
    ASSERT_TRUE(stored.present());
    // Flooring to milliseconds stands for the trip through the store; the floored date is then
    // slightly earlier than the file's nanosecond time.
    prefs.setDate(CrashReporter::kLastCheckDateKey,
                  std::chrono::floor<std::chrono::milliseconds>(*stored.value));
    // Even with the truncated date, the already offered report must not come back.
    scan();
    EXPECT_EQ(user->messages.size(), 1u);

    // A report written a moment later is still news.
    writeReport("BrontelLite-b.ips", t0 - std::chrono::minutes(30));
    user->answers = {0};
    scan();
    EXPECT_EQ(user->messages.size(), 2u);
}

TEST_F(CrashScanTest, ShowReportThenDontSendSendsNothingAndSendReportPostsTheFile) {
    const auto t0 = queue.wallClock().now();
    prefs.setDate(CrashReporter::kLastCheckDateKey, t0 - std::chrono::hours(2));
    writeReport("BrontelLite-x.ips", t0 - std::chrono::hours(1), "report text");
    // 2 is Show Report…, which leads to a second prompt; 0 there declines.
    user->answers = {2, 0};  // Show Report…, then Don't Send
    scan();
    EXPECT_EQ(user->shown, std::vector<std::string>{"BrontelLite-x.ips"});
    ASSERT_EQ(user->messages.size(), 2u);
    EXPECT_EQ(user->messages[1], "Send this crash report?");
    EXPECT_TRUE(http.sent.empty());

    writeReport("BrontelLite-y.ips", t0 - std::chrono::minutes(10), "second report");
    // This time 1 on the follow-up prompt sends the newer report.
    user->answers = {2, 1};  // Show Report…, then Send Report
    scan();
    ASSERT_EQ(http.sent.size(), 1u);
    const auto& request = http.sent[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "second report");
    // The upload carries an 8-second timeout, and the headers are expected in exactly this order.
    EXPECT_EQ(request.timeout, std::chrono::seconds(8));
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(request.headers, (std::vector<Header>{{"Content-Type", "text/plain"},
                                                    {"X-Crash-Filename", "BrontelLite-y.ips"},
                                                    {"X-App-Version", "0.1.0"}}));
}

TEST_F(CrashScanTest, AnUnreadableFolderIsReportedToTheSystemLog) {
    prefs.setDate(CrashReporter::kLastCheckDateKey, queue.wallClock().now());
    // Removing the folder makes it unreadable; the scan logs one prefixed line and asks the user
    // nothing.
    fs::remove_all(reports);
    scan();
    ASSERT_EQ(systemLines.size(), 1u);
    EXPECT_EQ(systemLines[0].rfind("CrashReporter : ", 0), 0u);
    EXPECT_NE(systemLines[0].find("DiagnosticReports illisible"), std::string::npos);
    EXPECT_TRUE(user->messages.empty());
}

TEST(CrashEndToEnd, AReportFromARealCrashIsOfferedAtTheNextLaunchOnlyOnce) {
    TempDir dir;
    const fs::path reports = dir / "DiagnosticReports";
    base::ManualMainQueue queue;
    base::InMemoryPreferences prefs;
    // The previous launch's scan stored its date before the crash.
    prefs.setDate(CrashReporter::kLastCheckDateKey,
                  std::chrono::system_clock::now() - std::chrono::minutes(1));
    testing::SpawnedProcess child(probePath(), {reports.string(), "segv"}, {}, dir / "probe");
    ASSERT_TRUE(child.started());
    EXPECT_FALSE(child.waitForExit());

    auto user = std::make_shared<ScriptedUser>();
    RecordingHttp http;
    auto reporter = CrashReporter::create(
        {queue, prefs, queue.wallClock(), reports, &http, "0.1.0", "https://127.0.0.1/x", {}});
    reporter->presenter = user;
    // Two launches, each scheduling scans at 1.5 s and 25 s, and advancing 30 s so both run;
    // across all four scans only one prompt may appear.
    for (int launch = 0; launch < 2; ++launch) {
        reporter->scheduleScan(1.5);
        reporter->scheduleScan(25.0);
        queue.advance(std::chrono::seconds(30));
        reporter->drainScans();
        queue.runUntilIdle();
    }
    EXPECT_EQ(user->messages.size(), 1u);
}

}  // namespace
}  // namespace brontel::support
