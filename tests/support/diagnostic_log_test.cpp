/*
 * Checks DiagnosticLog, a process-wide log configured through a static call with preferences, host
 * and wall clocks and a directory, which writes timestamped lines only while a Boolean preference
 * is on. Each fixture points it at a fresh temporary directory and a manual queue whose clocks
 * move only when advanced. It sets a fixed time zone, so the printed local times and the offset
 * can be asserted. reset starts a new file and sets the origin for the "+" column, mark appends a
 * line, and the file is halved once it grows past 2 MiB.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <thread>

#include "base/manual_main_queue.h"
#include "common/temp_dir.h"
#include "support/diagnostic_log.h"

using namespace std::chrono_literals;
using brontel::support::DiagnosticLog;
using brontel::testing::readFile;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

namespace {

// Splits on newlines: a trailing newline gives no empty last entry, while a last line without one
// is still returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Only the permission bits are kept, so the result can be compared with 0700 or 0600 directly.
    return st.st_mode & 0777;
}

class DiagnosticLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed zone one hour east of UTC, without needing the zone database.
        tz_.emplace("TZ", "XYZ-1");
        ::tzset();
        configure();
    }
    void TearDown() override {
        // Configuring with an empty set of options detaches the log from this fixture's
        // preferences, clocks and directory before they are destroyed.
        DiagnosticLog::configure({});
        // Resetting the optional restores the previous TZ value; tzset then reloads it for the C
        // library.
        tz_.reset();
        ::tzset();
    }
    void configure() {
        DiagnosticLog::configure({.preferences = &prefs_,
                                  .hostClock = &queue_.hostClock(),
                                  .wallClock = &queue_.wallClock(),
                                  .directory = dir()});
    }
    std::filesystem::path dir() const { return tmp_.path() / "state" / "Brontel"; }
    std::filesystem::path file() const { return dir() / "diagnostic_brontel.log"; }
    void enable(bool on = true) { prefs_.setBool("diagnosticLoggingEnabled", on); }

    TempDir tmp_;
    brontel::base::InMemoryPreferences prefs_;
    // Virtual wall time 2027-01-15 08:00:00.000 UTC, i.e. 09:00 in the test zone.
    brontel::base::ManualMainQueue queue_;
    // Kept in an optional so a test can swap the zone by emplacing a new value, and TearDown can
    // restore the original before tzset.
    std::optional<brontel::testing::ScopedEnv> tz_;
};

TEST_F(DiagnosticLogTest, OffTouchesNothingNotEvenTheFolder) {
    DiagnosticLog::reset("lancement de l'application");
    DiagnosticLog::mark("rien");
    EXPECT_FALSE(std::filesystem::exists(dir()));
    // Only a Boolean value under the key switches logging on; a double value 1.0 leaves it off.
    prefs_.setDouble("diagnosticLoggingEnabled", 1.0);  // not a Boolean: still off
    DiagnosticLog::mark("rien");
    EXPECT_FALSE(std::filesystem::exists(dir()));
    EXPECT_FALSE(DiagnosticLog::isEnabled());
}

TEST_F(DiagnosticLogTest, ResetWritesTheHeaderAndLinesCountFromIt) {
    enable();
    DiagnosticLog::reset("lancement de l'application");
    // The log directory is created private to the user.
    EXPECT_EQ(modeOf(dir()), 0700u);
    queue_.advance(1534ms);
    DiagnosticLog::mark("IPC : client connecté");
    // The time in microseconds is dropped, not rounded: 1534 + 12.4 ms shows as +1546 and Δ 12.
    queue_.advance(12ms + 400us);
    DiagnosticLog::mark("second");
    const auto got = lines(readFile(file()));
    ASSERT_EQ(got.size(), 3u);
    // Only the header line, written by reset, adds the full local date, time and numeric zone
    // offset after a " | ".
    EXPECT_EQ(got[0],
              "09:00:00.000 [+     0ms | Δ     0ms] lancement de l'application | "
              "2027-01-15 09:00:00 +0100");
    EXPECT_EQ(got[1], "09:00:01.534 [+  1534ms | Δ  1534ms] IPC : client connecté");
    // Both counters are right-aligned in six characters.
    EXPECT_EQ(got[2], "09:00:01.546 [+  1546ms | Δ    12ms] second");
}

TEST_F(DiagnosticLogTest, ResetReplacesTheFileOfAnEarlierRun) {
    enable();
    std::filesystem::create_directories(dir());
    writeFile(file(), "old run\n");
    DiagnosticLog::reset("lancement de l'application");
    EXPECT_EQ(lines(readFile(file())).size(), 1u);
    // reset truncates an existing file instead of appending to it.
    EXPECT_EQ(readFile(file()).find("old run"), std::string::npos);
}

TEST_F(DiagnosticLogTest, WithoutResetTheFirstLineShowsZerosAndAppends) {
    // While logging is off, reset writes nothing and records no origin.
    DiagnosticLog::reset("lancement de l'application");  // logging still off: no origin taken
    std::filesystem::create_directories(dir());
    writeFile(file(), "earlier\n");
    queue_.advance(5s);
    enable();
    DiagnosticLog::mark("premier");
    queue_.advance(2s);
    DiagnosticLog::mark("suivant");
    const auto got = lines(readFile(file()));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "earlier");
    // With no origin, the first mark after enabling becomes the origin, so it shows zero for both
    // counters, and the file is appended to rather than replaced.
    EXPECT_EQ(got[1], "09:00:05.000 [+     0ms | Δ     0ms] premier");
    EXPECT_EQ(got[2], "09:00:07.000 [+  2000ms | Δ  2000ms] suivant");
}

TEST_F(DiagnosticLogTest, WideValuesWidenTheFieldAndAreNeverCut) {
    enable();
    DiagnosticLog::reset("x");
    // 1,000,000 ms has seven digits, one more than the six-character field, so the field grows to
    // fit.
    queue_.advance(1'000'000ms);
    DiagnosticLog::mark("tard");
    queue_.advance(std::chrono::hours(300));
    DiagnosticLog::mark("très tard");
    const auto got = lines(readFile(file()));
    EXPECT_NE(got[1].find("[+1000000ms | Δ1000000ms] tard"), std::string::npos);
    // 300 h is 1,080,000,000 ms; added to the earlier 1,000,000 ms, the total is 1,081,000,000.
    EXPECT_NE(got[2].find("[+1081000000ms | Δ1080000000ms] très tard"), std::string::npos);
}

TEST_F(DiagnosticLogTest, ZoneOffsetIsNumericWithItsSign) {
    // "ABC+5:30" is five and a half hours west of UTC, so 08:00 UTC prints as 02:30 with the
    // offset -0530.
    tz_.emplace("TZ", "ABC+5:30");
    ::tzset();
    enable();
    DiagnosticLog::reset("x");
    EXPECT_TRUE(
        std::regex_search(readFile(file()), std::regex(R"(\| 2027-01-15 02:30:00 -0530\n$)")));
}

TEST_F(DiagnosticLogTest, HalvingStartsOnlyPastTwoMebibytes) {
    enable();
    std::filesystem::create_directories(dir());
    const std::string banner = "[journal réduit de moitié : plafond de 2 Mo atteint]\n";
    // Pins the banner's length in bytes, with multi-byte UTF-8 characters counting for more than
    // one, since halving relies on that length.
    ASSERT_EQ(banner.size(), 41u + 1 + 12 + 1);

    // Distinct bytes so that the kept tail can be checked to the byte.
    std::string content(2'097'152, 'a');
    // A repeating a–z pattern makes any shift in the kept tail show up as a mismatch.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    writeFile(file(), content);
    DiagnosticLog::mark("au plafond");
    std::string after = readFile(file());
    EXPECT_EQ(after.compare(0, content.size(), content), 0);
    // A file of exactly 2,097,152 bytes (2 MiB) is not halved: the line is appended after the
    // unchanged content.
    EXPECT_EQ(after.substr(content.size()), "09:00:00.000 [+     0ms | Δ     0ms] au plafond\n");

    // One byte over 2 MiB makes the next mark halve the file first.
    content.push_back('Z');  // 2,097,153 bytes: the next line halves first
    writeFile(file(), content);
    DiagnosticLog::mark("au-delà");
    after = readFile(file());
    // Halving keeps the last 1,048,576 bytes of the old content, puts the banner in front and then
    // appends the new line.
    const std::string tail = content.substr(content.size() - 1'048'576);
    ASSERT_GT(after.size(), banner.size() + tail.size());
    EXPECT_EQ(after.substr(0, banner.size()), banner);
    EXPECT_EQ(after.substr(banner.size(), tail.size()), tail);
    EXPECT_EQ(after.substr(banner.size() + tail.size()),
              "09:00:00.000 [+     0ms | Δ     0ms] au-delà\n");
}

TEST_F(DiagnosticLogTest, ADeletedFileIsRecreatedPrivateWithTheLineAlone) {
    enable();
    DiagnosticLog::reset("lancement de l'application");
    DiagnosticLog::mark("un");
    std::filesystem::remove(file());
    queue_.advance(10ms);
    DiagnosticLog::mark("deux");
    const auto got = lines(readFile(file()));
    ASSERT_EQ(got.size(), 1u);
    // The recreated file holds only the new line; Δ is still 10 ms because it counts from the
    // previous mark, which was written to the removed file.
    EXPECT_EQ(got[0], "09:00:00.010 [+    10ms | Δ    10ms] deux");
    // A file the log creates gets mode 0600.
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(DiagnosticLogTest, ConcurrentWritersProduceWholeLines) {
    enable();
    DiagnosticLog::reset("début");
    // Four threads write 400 lines each with a 200-character payload, long enough that
    // unsynchronised writes would interleave within lines.
    constexpr int kThreads = 4, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                DiagnosticLog::mark("fil " + std::to_string(t) + " ligne " + std::to_string(i) +
                                    " " + std::string(200, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    const auto got = lines(readFile(file()));
    // One header line plus 4 × 400 = 1600 marked lines, so no line was lost or split in two.
    ASSERT_EQ(got.size(), 1u + kThreads * kLines);
    const std::regex shape(
        R"(^\d\d:\d\d:\d\d\.\d{3} \[\+ +\d+ms \| Δ +\d+ms\] fil (\d) ligne (\d+) ([a-d]{200})$)");
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < got.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, shape)) << got[i];
        const int t = std::stoi(m[1]);
        // Lines from different threads may interleave in any order, but each thread's numbers must
        // appear in sequence.
        EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
        // The payload must be whole and made only of its own thread's letter, so that no bytes
        // from another line were mixed in.
        EXPECT_EQ(m[3].str(), std::string(200, static_cast<char>('a' + t)));
    }
}

TEST_F(DiagnosticLogTest, SwitchingOffStopsWritingAndLeavesTheFile) {
    enable();
    DiagnosticLog::reset("x");
    DiagnosticLog::mark("on");
    const auto before = readFile(file());
    enable(false);
    DiagnosticLog::mark("off");
    // While off, reset neither truncates nor rewrites the file, and mark appends nothing.
    DiagnosticLog::reset("off");
    EXPECT_EQ(readFile(file()), before);
}

}  // namespace
