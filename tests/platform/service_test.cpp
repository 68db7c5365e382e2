// The update check and the crash-report upload against a real HTTPS server on loopback, with a
// certificate made for the test and trusted through the test's own CA setting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/spawned_process.h"
#include "common/temp_dir.h"
#include "platform/qt/qt_http_client.h"
#include "platform/qt/qt_main_queue.h"
#include "support/crash_reporter.h"
#include "support/update_checker.h"

namespace brontel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Root of the source tree, taken from the BRONTEL_SOURCE_DIR macro, used to find the
// tools/service-sim scripts.
fs::path sourceDir() {
    return fs::path(BRONTEL_SOURCE_DIR);
}

template <class Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    // `elapsed()` and `limit.count()` are both in milliseconds; each pass handles events for up to
    // 20 ms and then sleeps 2 ms.
    while (!done() && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Passes every request to the real client and counts the answers, so a test knows when a
// check has ended without anything to show.
class CountingHttp final : public base::HttpClient {
  public:
    explicit CountingHttp(base::HttpClient& inner) : inner_(inner) {}
    int finished = 0;
    std::vector<base::HttpResponse> responses;
    // The response is stored before `finished` is incremented, so once a test sees the count rise,
    // `responses` already holds that entry. The callback captures `this`, so the counter must
    // outlive every request it forwards.
    void send(base::HttpRequest request, std::function<void(base::HttpResponse)> done) override {
        inner_.send(std::move(request), [this, done](base::HttpResponse r) {
            responses.push_back(r);
            ++finished;
            done(r);
        });
    }

  private:
    base::HttpClient& inner_;
};

class ServiceTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::unique_ptr<testing::SpawnedProcess> server;
    std::unique_ptr<testing::ScopedEnv> trust;
    std::string baseUrl;

    static void SetUpTestSuite() {}

    // Starts the HTTPS simulator for one test, answering every request with `reply` under the
    // given status after `delay` seconds. An ASSERT failure here returns early and leaves
    // `baseUrl` unset.
    void startServer(const std::string& reply, int status = 200, double delay = 0) {
        // The certificates are static, so the script that makes them runs only once per test
        // process and all tests share them.
        static TempDir certs;
        static bool made = false;
        if (!made) {
            const std::string cmd = "bash '" +
                                    (sourceDir() / "tools/service-sim/make_certs.sh").string() +
                                    "' '" + certs.path().string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            made = true;
        }
        testing::writeFile(dir / "reply.json", reply);
        std::vector<std::string> env;
        // The server inherits a copy of this process's whole environment.
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        server = std::make_unique<testing::SpawnedProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{(sourceDir() / "tools/service-sim/service_sim.py").string(),
                                     "--cert", (certs / "server.pem").string(), "--key",
                                     (certs / "server.key").string(), "--port-file",
                                     (dir / "port").string(), "--log", (dir / "log").string(),
                                     "--reply", (dir / "reply.json").string(), "--status",
                                     std::to_string(status), "--delay", std::to_string(delay)},
            env, dir / "server");
        ASSERT_TRUE(server->started());
        // Polls for up to 500 × 10 ms = 5 s until the simulator has written the port it listens
        // on.
        for (int i = 0; i < 500 && !fs::exists(dir / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(dir / "port")) << server->errors();
        baseUrl = "https://127.0.0.1:" + testing::readFile(dir / "port");
        // Trust in the test CA is granted through the environment variable that QtHttpClient
        // reads; AnUntrustedCertificateIsRefused resets it to show that the connection then fails.
        trust = std::make_unique<testing::ScopedEnv>(platform::QtHttpClient::kExtraCaVariable,
                                                     (certs / "ca.pem").string());
    }

    // The simulator logs one JSON object per request, one object to a line.
    std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> out;
        std::istringstream lines(testing::readFile(dir / "log"));
        std::string line;
        while (std::getline(lines, line)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

// Member order matters: `http` is built from `client`, which is declared before it.
struct Check {
    platform::QtMainQueue queue;
    base::InMemoryPreferences prefs;
    platform::QtHttpClient client;
    CountingHttp http{client};
    std::vector<std::pair<std::string, std::string>> prompts;
    std::shared_ptr<support::UpdateChecker> checker;

    Check(const std::string& base, std::string appVersion,
          std::chrono::milliseconds timeout = std::chrono::seconds(8),
          std::optional<std::string> proTools = std::nullopt) {
        // The second version string is passed as the OS version, and the lambda supplies the
        // optional Pro Tools version.
        checker = support::UpdateChecker::create(
            {queue, prefs, http, std::move(appVersion), "12.0.0", [proTools] { return proTools; },
             base + "/api/version-lite.json", base + "/download", timeout});
        checker->promptForUpdate = [this](const std::string& v, const std::string& u) {
            prompts.emplace_back(v, u);
        };
    }
    // Runs one check to its end, including the hop of the alert to the main queue.
    void run() {
        checker->performCheck();
        ASSERT_TRUE(pumpUntil([&] { return http.finished == 1; }, std::chrono::seconds(20)));
        // This is a fixed 50 ms pump with a predicate that is never true.
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    }
};

TEST_F(ServiceTest, ANewerVersionIsOfferedAndTheRequestCarriesItsItems) {
    // 1.4.10 must beat 1.4.2, which only a per-component numeric comparison gives (10 > 2);
    // compared as text, "1.4.10" would sort first.
    startServer(R"({"version":"1.4.10","url":"https://example.com/dl"})");
    Check check(baseUrl, "1.4.2", std::chrono::seconds(8), std::string("2024.10.2"));
    check.run();
    // When no prompt comes, the message prints the transport error of the single response.
    ASSERT_EQ(check.prompts.size(), 1u) << check.http.responses[0].error;
    EXPECT_EQ(check.prompts[0],
              (std::pair<std::string, std::string>{"1.4.10", "https://example.com/dl"}));
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    // The check itself creates the instance id and stores it in prefs, and the query must carry
    // that same value.
    const std::string id = *check.prefs.getString(support::UpdateChecker::kInstanceIdKey).value;
    EXPECT_EQ(log[0]["path"],
              "/api/version-lite.json?app_version=1.4.2&os_version=12.0.0"
              "&instance_id=" +
                  id + "&pt_version=2024.10.2");
}

TEST_F(ServiceTest, EveryBadReplyEndsQuietly) {
    struct Case {
        const char* name;
        std::string reply;
        int status;
    };
    // "9.0-beta" is larger but not in the expected form, "1.4" equals the app's 1.4.0, and status
    // 500 fails even though its body is valid.
    const Case cases[] = {
        {"not JSON", "<html>oops</html>", 200},
        {"member missing", R"({"version":"9.0"})", 200},
        {"bigger but malformed", R"({"version":"9.0-beta","url":"https://example.com"})", 200},
        {"not newer", R"({"version":"1.4","url":"https://example.com"})", 200},
        {"server error", R"({"version":"9.0","url":"https://example.com"})", 500},
    };
    for (const auto& c : cases) {
        startServer(c.reply, c.status);
        Check check(baseUrl, "1.4.0");
        check.run();
        EXPECT_TRUE(check.prompts.empty()) << c.name;
        server.reset();
        // Removing the old port file makes the next `startServer` wait for the new server's port
        // instead of reading the stale one.
        fs::remove(dir / "port");
    }
}

TEST_F(ServiceTest, ASlowServerOrARefusedConnectionEndsQuietly) {
    // The 3 s reply delay exceeds the checker's 500 ms timeout, so the request ends with status 0
    // and no prompt.
    startServer(R"({"version":"9.0","url":"https://example.com"})", 200, 3.0);
    Check slow(baseUrl, "1.0", std::chrono::milliseconds(500));
    slow.run();
    EXPECT_TRUE(slow.prompts.empty());
    EXPECT_EQ(slow.http.responses[0].status, 0);

    // The URL is kept so that the second check dials a port where nothing listens any more.
    const std::string refused = baseUrl;
    server.reset();  // nothing listens on that port any more
    Check none(refused, "1.0");
    none.run();
    EXPECT_TRUE(none.prompts.empty());
    EXPECT_FALSE(none.http.responses[0].ok);
}

TEST_F(ServiceTest, AnUntrustedCertificateIsRefused) {
    startServer(R"({"version":"9.0","url":"https://example.com"})");
    // Without the CA variable, the TLS handshake fails before any request reaches the server, so
    // its log stays empty.
    trust.reset();
    Check check(baseUrl, "1.0");
    check.run();
    EXPECT_TRUE(check.prompts.empty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(ServiceTest, TheCrashReportIsPostedAsPlainText) {
    startServer("{}");
    platform::QtMainQueue queue;
    base::InMemoryPreferences prefs;
    platform::QtHttpClient client;
    CountingHttp http(client);
    // The reporter gets the queue, prefs, the system wall clock, the test directory, the counting
    // client, the app version and the upload URL.
    auto reporter = support::CrashReporter::create({queue,
                                                    prefs,
                                                    base::SystemWallClock::instance(),
                                                    dir.path(),
                                                    &http,
                                                    "0.1.0",
                                                    baseUrl + "/api/crash-report-lite",
                                                    {}});
    // The first argument is the report body and the second its file name, which must come back in
    // the X-Crash-Filename header.
    reporter->send("Exception Type: SIGSEGV\n", "BrontelLite-2026-12-12-100000.ips");
    ASSERT_TRUE(pumpUntil([&] { return http.finished == 1; }, std::chrono::seconds(20)));
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/api/crash-report-lite");
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "text/plain");
    EXPECT_EQ(log[0]["headers"]["X-Crash-Filename"], "BrontelLite-2026-12-12-100000.ips");
    EXPECT_EQ(log[0]["headers"]["X-App-Version"], "0.1.0");
    EXPECT_EQ(log[0]["body"], "Exception Type: SIGSEGV\n");
}

}  // namespace
}  // namespace brontel
