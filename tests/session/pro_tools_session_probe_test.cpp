#include "session/pro_tools_session_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/manual_main_queue.h"
#include "common/temp_dir.h"
#include "learn/query_test_support.h"

using namespace brontel::session;
using brontel::base::ManualMainQueue;
using brontel::learn::PtslExecutable;
using brontel::testing::eventually;
using brontel::testing::readFile;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::VirtualWaitClock;
using Sighting = ProToolsSessionProbe::Sighting;
using Titles = std::vector<std::optional<std::string>>;

TEST(SessionProbe, WindowTitlesNameTheSession) {
    // A title names a session only if it starts with "Edit: " or "Mix: ", space included. The rest
    // of the title is kept byte for byte, and an empty rest still counts. The first matching title
    // in list order wins, unreadable titles are skipped, and Edit is tried first, so "Edit: Mix:
    // X" gives "Mix: X".
    struct Case {
        const char* name;
        Titles titles;
        Sighting expected;
    } cases[] = {
        {"mix window", {"Mix: Reel 3"}, Sighting::session("Reel 3")},
        {"edit window with an empty name", {"Edit: "}, Sighting::session("")},
        {"no window", {}, Sighting::noSession()},
        {"no session window", {"Untitled", "Bounce Progress"}, Sighting::noSession()},
        {"prefix needs its space", {"Edit:Reel 3", "Mix:Reel 3"}, Sighting::noSession()},
        {"prefix only at the start", {"Session Edit: X"}, Sighting::noSession()},
        {"first window in list order wins", {"Mix: A", "Edit: B"}, Sighting::session("A")},
        {"unreadable titles are skipped", {std::nullopt, "Edit: B"}, Sighting::session("B")},
        {"rest of the title unchanged",
         {"Edit:  Réel 3 — VF: v2 "},
         Sighting::session(" Réel 3 — VF: v2 ")},
        {"edit tried before mix in one title", {"Edit: Mix: X"}, Sighting::session("Mix: X")},
        {"mix tried when edit fails", {"Mix: Edit: X"}, Sighting::session("Edit: X")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProToolsSessionProbe::sightingFromTitles(c.titles), c.expected);
    }
}

// A session with an empty name differs from no session, and unavailable differs from both;
// toString quotes the name.
TEST(SessionProbe, SightingsCompareAndPrintAsTheLogWritesThem) {
    EXPECT_EQ(Sighting::session("A"), Sighting::session("A"));
    EXPECT_NE(Sighting::session("A"), Sighting::session("B"));
    EXPECT_NE(Sighting::session(""), Sighting::noSession());
    EXPECT_NE(Sighting::unavailable(), Sighting::noSession());
    EXPECT_EQ(toString(Sighting::session("Reel 3")), "session(\"Reel 3\")");
    EXPECT_EQ(toString(Sighting::session("")), "session(\"\")");
    EXPECT_EQ(toString(Sighting::unavailable()), "unavailable");
    EXPECT_EQ(toString(Sighting::noSession()), "noSession");
}

TEST(SessionProbe, AnswersOfTheHelper) {
    const auto unknown = std::optional<bool>();
    // reachable must be a JSON true, or the result is unavailable and unknown. open must then be a
    // boolean: true gives a session with an empty name, false gives no session, and an absent or
    // non-boolean open gives unavailable. insertion_follows_playback counts only as a boolean, and
    // output that isn't a JSON object counts as unreachable.
    struct Case {
        const char* output;
        Sighting session;
        std::optional<bool> insertionFollowsPlayback;
    } cases[] = {
        {R"({"reachable": false})", Sighting::unavailable(), unknown},
        {R"({"reachable": false, "open": true, "insertion_follows_playback": true})",
         Sighting::unavailable(), unknown},
        {R"({"reachable": true, "open": false})", Sighting::noSession(), unknown},
        {R"({"reachable": true, "open": true})", Sighting::session(""), unknown},
        {R"({"reachable": true, "insertion_follows_playback": false})", Sighting::unavailable(),
         false},
        {R"({"reachable": true, "insertion_follows_playback": true})", Sighting::unavailable(),
         true},
        {R"({"reachable": true, "open": 1, "insertion_follows_playback": "true"})",
         Sighting::unavailable(), unknown},
        {R"({"reachable": "true", "open": true, "insertion_follows_playback": true})",
         Sighting::unavailable(), unknown},
        {R"({"open": true, "insertion_follows_playback": true})", Sighting::unavailable(), unknown},
        {R"([{"reachable": true, "open": true}])", Sighting::unavailable(), unknown},
        {"✗ Pro Tools is not running\n", Sighting::unavailable(), unknown},
        {"", Sighting::unavailable(), unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Each output is parsed once and read by both functions.
        const auto answer = brontel::learn::parsePtslQueryOutput(c.output);
        EXPECT_EQ(ProToolsSessionProbe::sightingFromSessionAnswer(answer), c.session);
        EXPECT_EQ(ProToolsSessionProbe::insertionFollowsPlaybackFromAnswer(answer),
                  c.insertionFollowsPlayback);
    }
}

// The PTSL route, against the helper stand-in of tools/ptsl-sim run for real.
class SessionProbeViaPtsl : public ::testing::Test {
  protected:
    // A fresh probe for each question; its helper lookup reads the fixture's helper when called,
    // so a test can replace or clear it between calls.
    ProToolsSessionProbe probe(std::shared_ptr<brontel::learn::QueryWaitClock> clock = {}) {
        ProToolsSessionProbe::Services services;
        services.mainQueue = &queue;
        services.findHelper = [this] { return helper; };
        services.waitClock = std::move(clock);
        return ProToolsSessionProbe(std::move(services));
    }
    template <class T>
    T await(std::optional<T>& slot) {
        EXPECT_FALSE(slot) << "answered inside the call";
        EXPECT_TRUE(eventually([&] {
            queue.runUntilIdle();
            return slot.has_value();
        }));
        return slot.value_or(T{});
    }
    Sighting sightViaPtsl(std::shared_ptr<brontel::learn::QueryWaitClock> clock = {}) {
        std::optional<Sighting> got;
        probe(std::move(clock)).sightViaPTSL([&](Sighting s) {
            // The callback must arrive on the main queue's thread, though the helper runs as a
            // separate process.
            EXPECT_TRUE(queue.isMainThread());
            got = s;
        });
        return await(got);
    }
    std::optional<bool> insertionFollowsPlayback(
        std::shared_ptr<brontel::learn::QueryWaitClock> clock = {}) {
        // Nested optional: the outer one tells whether the callback came, and the inner one holds
        // its answer, which may be unknown.
        std::optional<std::optional<bool>> got;
        probe(std::move(clock)).insertionFollowsPlaybackViaPTSL([&](std::optional<bool> v) {
            EXPECT_TRUE(queue.isMainThread());
            got = v;
        });
        return await(got);
    }

    ManualMainQueue queue;
    std::optional<PtslExecutable> helper = PtslExecutable::script(BRONTEL_PTSL_SIM_SCRIPT);
    TempDir dir;
};

TEST_F(SessionProbeViaPtsl, AnswersAsTheHelperSays) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        Sighting session;
        std::optional<bool> insertionFollowsPlayback;
    } cases[] = {
        {{}, Sighting::session(""), true},
        {{{"BRONTEL_PTSL_SIM_OPEN", "0"}, {"BRONTEL_PTSL_SIM_INSERTION_FOLLOWS_PLAYBACK", "0"}},
         Sighting::noSession(),
         false},
        {{{"BRONTEL_PTSL_SIM_REACHABLE", "0"}}, Sighting::unavailable(), std::nullopt},
        {{{"BRONTEL_PTSL_SIM_FAIL", "Pro Tools is not running"}},
         Sighting::unavailable(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Kept in a vector so the case's variables stay set through both questions.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        std::string trace;
        for (const auto& [name, value] : c.env) {
            env.push_back(std::make_unique<ScopedEnv>(name, value));
            trace += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(sightViaPtsl(), c.session);
        EXPECT_EQ(insertionFollowsPlayback(), c.insertionFollowsPlayback);
    }
}

TEST_F(SessionProbeViaPtsl, AsksWithTheRightArgument) {
    const auto log = dir / "runs.log";
    ScopedEnv logTo("BRONTEL_PTSL_SIM_LOG", log.string());
    sightViaPtsl();
    insertionFollowsPlayback();
    const std::string runs = readFile(log);
    EXPECT_NE(runs.find(" --session-open\n"), std::string::npos) << runs;
    EXPECT_NE(runs.find(" --edit-mode-options\n"), std::string::npos) << runs;
}

TEST_F(SessionProbeViaPtsl, NoHelperOrOneThatCannotStartIsNoAnswer) {
    // With no helper found, the sighting is unavailable and the insertion flag unknown.
    helper = std::nullopt;
    EXPECT_EQ(sightViaPtsl(), Sighting::unavailable());
    EXPECT_EQ(insertionFollowsPlayback(), std::nullopt);
    brontel::testing::writeFile(dir / "ptsl_learn", "{\"reachable\": true, \"open\": true}");
    // The file exists but can't be executed, so the helper fails to start; the result is the same
    // as having none, even though its content would be a valid answer.
    helper = PtslExecutable::compiled(dir / "ptsl_learn");  // not executable
    EXPECT_EQ(sightViaPtsl(), Sighting::unavailable());
    EXPECT_EQ(insertionFollowsPlayback(), std::nullopt);
}

TEST_F(SessionProbeViaPtsl, AHangingHelperIsNoAnswerAtItsLimit) {
    const auto log = dir / "runs.log";
    ScopedEnv logTo("BRONTEL_PTSL_SIM_LOG", log.string());
    ScopedEnv hang("BRONTEL_PTSL_SIM_HANG", "1");
    // The log's first line is the sign that the hung helper has started.
    auto started = [&] { return readFile(log).find('\n') != std::string::npos; };

    auto clock = std::make_shared<VirtualWaitClock>(started);
    EXPECT_EQ(sightViaPtsl(clock), Sighting::unavailable());
    EXPECT_EQ(clock->sleeps.size(), 240u);  // 12 s of 50 ms checks

    // Removed so that started waits for the second run's own line.
    std::filesystem::remove(log);
    clock = std::make_shared<VirtualWaitClock>(started);
    // The insertion question waits half as long as the session question.
    EXPECT_EQ(insertionFollowsPlayback(clock), std::nullopt);
    EXPECT_EQ(clock->sleeps.size(), 120u);  // 6 s

    // The log line begins with the helper's process id; its /proc entry disappearing shows the
    // hung process doesn't outlive the limit.
    const std::string pid = readFile(log).substr(0, readFile(log).find(' '));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + pid); }));
}
