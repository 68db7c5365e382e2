/*
 * Tests how a learn helper's output is turned into lines, events and a failure reason.
 * LineAccumulator cuts raw reads into lines and holds any unfinished tail until more bytes or
 * finish() come. handleLearnOutputLine then sorts each line: it records ✗ error lines in
 * ScriptErrorLine, stores valid selection bounds in LearnBoundsLine, and returns progress or
 * offline-end events. learnFailureReason combines what was recorded with the helper's standard
 * error to choose the text the user reads. Some tests run real /bin/sh children through
 * ChildProcess so that reads arrive as a pipe delivers them.
 */
#include "learn/ptsl_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/child_process.h"
#include "common/temp_dir.h"
#include "learn/query_test_support.h"

using namespace brontel::learn;
using brontel::base::ChildProcess;
using brontel::testing::eventually;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

namespace {

using Lines = std::vector<std::string>;

// Writes a /bin/sh script with the given body into the temp dir and marks it executable (0755), so
// ChildProcess can run it directly.
std::filesystem::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(LineAccumulator, SplitsAtLineFeedsOnly) {
    // Each read is fed to the same accumulator in order; leftover is what must still sit in the
    // buffer after the last read.
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        Lines expected;
        std::string leftover;
    } cases[] = {
        {"several in one read", {"a\nbb\n\nccc\n"}, {"a", "bb", "", "ccc"}, ""},
        {"carriage return stays", {"x\r\n"}, {"x\r"}, ""},
        {"tail waits", {"done\npart"}, {"done"}, "part"},
        {"line over three reads",
         {"{\"type\":", "\"bounce_", "progress\"}\n"},
         {"{\"type\":\"bounce_progress\"}"},
         ""},
        {"invalid UTF-8 dropped, neighbours kept", {"ok\n\xC3(\nfine\n"}, {"ok", "fine"}, ""},
        {"an error line is kept, what does not decode replaced",
         {"  \xE2\x9C\x97 bad \xFF byte\n"},
         {"  \xE2\x9C\x97 bad \xEF\xBF\xBD byte"},
         ""},
        {"multi-byte split across reads", {"\xE2\x9C", "\x97 no\n"}, {"\xE2\x9C\x97 no"}, ""},
        {"overlong and surrogate forms dropped",
         {"\xC0\xAF\n\xED\xA0\x80\n\xF4\x90\x80\x80\nz\n"},
         {"z"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineAccumulator acc;
        Lines all;
        // All lines from every read are gathered, so a line split across reads must show up once,
        // in the read that completes it.
        for (const auto& r : c.reads) {
            for (auto& l : acc.extractLines(r)) all.push_back(std::move(l));
        }
        EXPECT_EQ(all, c.expected);
        // The buffer holds only the bytes after the last line feed, and it is empty when the last
        // read ended with one.
        EXPECT_EQ(acc.buffer, c.leftover);
    }
}

TEST(LineAccumulator, ALineSplitByARealChildComesOnceAfterTheSecondRead) {
    TempDir dir;
    const auto go = dir / "go";
    ChildProcess p;
    // The child prints the first half of a JSON line without a line feed, then waits for the go
    // file before it prints the rest.
    p.setExecutable(script(dir, "split.sh",
                           "printf '{\"type\":\"bounce_progress\",'; "
                           "while [ ! -e '" +
                               go.string() +
                               "' ]; do sleep 0.01; done; "
                               "printf '\"pct\":40}\\n'"));
    LineAccumulator acc;  // touched only by the reader thread while the child runs
    std::mutex m;
    Lines lines;
    int reads = 0;
    // The handler runs on the reader thread, so reads and lines are guarded by m, while the main
    // thread polls them.
    p.setStandardOutput(ChildProcess::Output::pipe, [&](std::string_view bytes) {
        auto got = acc.extractLines(bytes);
        std::lock_guard lock(m);
        ++reads;
        for (auto& l : got) lines.push_back(std::move(l));
    });
    ASSERT_TRUE(p.start());
    // Once the first read has arrived and produced no line, the unfinished half must be held in
    // the buffer rather than emitted.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return reads == 1;
    }));
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(lines.empty());
    }
    // Creating the go file releases the child to print the second half.
    writeFile(go, "");
    p.waitForExit();
    // The test waits for exit and then for output, so every read has been handled before the
    // counts are checked.
    p.waitForOutput();
    // Two reads and a single whole line: the line came out once, joined, after the second read.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(lines, Lines{"{\"type\":\"bounce_progress\",\"pct\":40}"});
    EXPECT_EQ(acc.buffer, "");
}

TEST(ScriptErrorLine, StatusDumpsAreLoggedButNotShown) {
    ScriptErrorLine errors;
    LearnBoundsLine bounds;
    // Whitespace is trimmed on both sides, and a line that contains status= is kept as the raw
    // line only, never as the reason.
    handleLearnOutputLine("\t  ✗ gRPC failed: status=UNAVAILABLE details=\"x\"  ", errors, bounds);
    EXPECT_EQ(errors.rawLine(), "✗ gRPC failed: status=UNAVAILABLE details=\"x\"");
    EXPECT_FALSE(errors.reason());

    // An error line that is not a status dump sets both the reason and the raw line.
    handleLearnOutputLine("✗ Track \"Dial 1\" not found\t", errors, bounds);
    EXPECT_EQ(errors.reason(), "✗ Track \"Dial 1\" not found");
    EXPECT_EQ(errors.rawLine(), "✗ Track \"Dial 1\" not found");

    // A later dump replaces the raw line only.
    handleLearnOutputLine("  ✗ status=DEADLINE_EXCEEDED", errors, bounds);
    EXPECT_EQ(errors.reason(), "✗ Track \"Dial 1\" not found");
    EXPECT_EQ(errors.rawLine(), "✗ status=DEADLINE_EXCEEDED");

    // Not error lines: the mark elsewhere than first, or another mark.
    for (const char* line : {"bounce ✗ later", "x ✗", "✘ heavy ballot", "- ✗"}) {
        handleLearnOutputLine(line, errors, bounds);
    }
    EXPECT_EQ(errors.rawLine(), "✗ status=DEADLINE_EXCEEDED");
}

TEST(LearnOutput, EventsOfTheLearn) {
    struct Case {
        const char* line;
        // The pct is floored to a whole percent and clamped to 0...1: 40.9 gives 0.40, 250 gives
        // 1.0 and -3 gives 0.0. A missing or non-numeric pct gives no event at all.
        std::optional<double> progress;         // a LearnProgress with this fraction
        bool offlineEnd;                        // a LearnOfflineEnd
        // Bounds exist only when both seconds are numbers and start is below end. The pairs
        // 12/3.25 and 1.5/1.5 still give an offline-end event, but one without bounds.
        std::optional<SelectionBounds> bounds;  // stored and carried
    } cases[] = {
        {R"({"type":"bounce_progress","pct":40})", 0.40, false, {}},
        {R"({"type":"bounce_progress","pct":40.9})", 0.40, false, {}},
        {R"({"type":"bounce_progress","pct":100})", 1.0, false, {}},
        {R"({"type":"bounce_progress","pct":250})", 1.0, false, {}},
        {R"({"type":"bounce_progress","pct":-3})", 0.0, false, {}},
        {R"({"type":"bounce_progress"})", {}, false, {}},
        {R"({"type":"bounce_progress","pct":"40"})", {}, false, {}},
        {R"({"type":"bounce_progress","pct":true})", {}, false, {}},
        {R"(  {"type":"learn_offline_end","startSeconds":12,"endSeconds":3.25})", {}, true, {}},
        {R"({"type":"learn_offline_end","startSeconds":1.5,"endSeconds":1.5})", {}, true, {}},
        {R"({"type":"learn_offline_end","startSeconds":1.5})", {}, true, {}},
        {R"({"type":"learn_offline_end","startSeconds":"1","endSeconds":2})", {}, true, {}},
        // Out of a double's range: not JSON we can read, so nothing at all.
        {R"({"type":"learn_offline_end","startSeconds":0,"endSeconds":1e400})", {}, false, {}},
        {R"({"type":"learn_offline_end","startSeconds":3.25,"endSeconds":12})",
         {},
         true,
         SelectionBounds{3.25, 12}},
        {R"({"type":"other","pct":5})", {}, false, {}},
        {R"({"pct":5})", {}, false, {}},
        {R"({"type":7})", {}, false, {}},
        {R"(["type","bounce_progress"])", {}, false, {}},
        {R"({"type":"bounce_progress","pct":5)", {}, false, {}},
        {"Bouncing…", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptErrorLine errors;
        // A fresh store for each case, so bounds() reflects only this line and must match the
        // event's bounds.
        LearnBoundsLine bounds;
        const auto event = handleLearnOutputLine(c.line, errors, bounds);
        if (c.progress) {
            ASSERT_TRUE(event && std::holds_alternative<LearnProgress>(*event));
            EXPECT_DOUBLE_EQ(std::get<LearnProgress>(*event).fraction, *c.progress);
        } else if (c.offlineEnd) {
            ASSERT_TRUE(event && std::holds_alternative<LearnOfflineEnd>(*event));
            const auto& end = std::get<LearnOfflineEnd>(*event);
            EXPECT_EQ(end.line, c.line);  // forwarded untouched, indentation included
            EXPECT_EQ(end.bounds, c.bounds);
        } else {
            EXPECT_FALSE(event);
        }
        EXPECT_EQ(bounds.bounds(), c.bounds);
        // No line here is an error line, so nothing may be recorded as one.
        EXPECT_FALSE(errors.rawLine());
    }
}

TEST(LearnOutput, ALaterValidPairReplacesTheStoredOneAndAnInvalidOneLeavesIt) {
    ScriptErrorLine errors;
    LearnBoundsLine bounds;
    handleLearnOutputLine(R"({"type":"learn_offline_end","startSeconds":1,"endSeconds":2})", errors,
                          bounds);
    handleLearnOutputLine(R"({"type":"learn_offline_end","startSeconds":5,"endSeconds":5})", errors,
                          bounds);
    // The equal pair 5/5 is not valid, so the earlier 1...2 stays stored.
    EXPECT_EQ(bounds.bounds(), (SelectionBounds{1, 2}));
    handleLearnOutputLine(R"({"type":"learn_offline_end","startSeconds":4,"endSeconds":9})", errors,
                          bounds);
    EXPECT_EQ(bounds.bounds(), (SelectionBounds{4, 9}));
}

TEST(LearnOutput, FailureText) {
    // extractErrorReason takes the last ✗ line that starts the line, with trailing whitespace
    // trimmed. An indented ✗ line is ignored, and with no ✗ line the result is
    // kBounceDidNotFinishReason.
    const std::string fallback(kBounceDidNotFinishReason);
    struct Case {
        const char* standardError;
        std::string expected;
    } cases[] = {
        {"", fallback},
        {"Traceback (most recent call last):\n  File \"x\"\nKeyError\n", fallback},
        {"✗ first\nnoise\n✗ last one  \t\n\n\n", "✗ last one"},
        {"✗ only, no line feed", "✗ only, no line feed"},
        {"✗ kept\n   ✗ indented is not taken\n", "✗ kept"},
        {"\t✗ indented only\n", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standardError);
        EXPECT_EQ(extractErrorReason(c.standardError), c.expected);
    }

    ScriptErrorLine shown;
    shown.record("✗ from stdout");
    // A reason recorded from standard output wins over any ✗ line found in standard error.
    EXPECT_EQ(learnFailureReason(shown, "✗ from stderr\n"), "✗ from stdout");
}

// Whenever the helper said why it failed, its words are shown, not the guess at a cancel.
TEST(LearnOutput, TheHelpersOwnErrorIsShownWheneverItGaveOne) {
    const std::string fallback(kBounceDidNotFinishReason);
    struct Case {
        const char* name;
        std::vector<std::string> outputLines;  // standard output, through the line handler
        std::string standardError;
        // The cases show the precedence: a stdout reason first, then a stderr ✗ line, then a
        // stdout status dump, and the fallback last. A trailing carriage return is dropped
        // wherever the line came from.
        std::string reason;
    } cases[] = {
        {"stderr alone", {}, "✗ from stderr\n", "✗ from stderr"},
        {"only gRPC dumps on stdout",
         {"✗ call failed status=14", "  ✗ status=UNAVAILABLE"},
         "",
         "✗ status=UNAVAILABLE"},
        {"a stderr line beats a dump", {"✗ status=14"}, "✗ Pro Tools quit\n", "✗ Pro Tools quit"},
        {"one stray byte in stderr",
         {},
         "\xFF\n✗ Session is read-only\n",
         "✗ Session is read-only"},
        {"a stray byte in the error line itself", {}, "✗ not UTF-8 \xFF\n", "✗ not UTF-8 \uFFFD"},
        {"last stderr line without a line feed", {}, "noise\n✗ Disk full", "✗ Disk full"},
        {"CRLF on stderr", {}, "✗ Pro Tools is not running\r\n", "✗ Pro Tools is not running"},
        {"CRLF on stdout", {"✗ Track not found\r"}, "", "✗ Track not found"},
        {"CRLF dump on stdout", {"✗ status=14\r"}, "", "✗ status=14"},
        {"nothing said", {"Bouncing…"}, "Traceback\nKeyError\n", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptErrorLine errors;
        LearnBoundsLine bounds;
        for (const auto& line : c.outputLines) handleLearnOutputLine(line, errors, bounds);
        EXPECT_EQ(learnFailureReason(errors, c.standardError), c.reason);
    }
}

// A progress bar redrawn with carriage returns and no line feed for a long bounce: what is kept
// stays bounded, the overlong line is skipped, and the lines after it come through.
TEST(LineAccumulator, AnEndlessLineIsBoundedAndSkipped) {
    LineAccumulator acc;
    // The chunk is at least kReadChunkBytes of carriage-return-separated progress text and
    // contains no line feed at all.
    std::string chunk;
    for (int pct = 0; chunk.size() < ChildProcess::kReadChunkBytes; pct = (pct + 1) % 100) {
        chunk += "\rBouncing " + std::to_string(pct) + "%";
    }
    size_t largest = 0;
    // 200 such chunks; no read may yield a line, and the largest buffer capacity seen is recorded.
    for (int i = 0; i < 200; ++i) {  // about 13 MB
        EXPECT_TRUE(acc.extractLines(chunk).empty());
        largest = std::max(largest, acc.buffer.capacity());
    }
    // However long the unterminated line grows, the held buffer stays within about two maximum
    // lines plus two chunks.
    EXPECT_LE(largest, 2 * LineAccumulator::kMaxLineBytes + 2 * chunk.size());
    // Once the line feed arrives, the overlong line, including its "\r100%" end, is skipped rather
    // than returned; the next line comes through and "part" waits.
    EXPECT_EQ(acc.extractLines("\r100%\n{\"type\":\"bounce_progress\",\"pct\":50}\npart"),
              Lines{"{\"type\":\"bounce_progress\",\"pct\":50}"});
    EXPECT_EQ(acc.buffer, "part");
}

// At the end of the stream the bytes after the last line feed are a last line.
TEST(LineAccumulator, FinishGivesTheLastLineWithoutALineFeed) {
    struct Case {
        const char* name;
        std::string stream;
        std::optional<std::string> last;
    } cases[] = {
        {"nothing left", "a\n", std::nullopt},
        {"an unterminated error line", "a\n✗ Bounce failed", "✗ Bounce failed"},
        {"an unterminated event", "{\"type\":\"bounce_progress\",\"pct\":9}",
         "{\"type\":\"bounce_progress\",\"pct\":9}"},
        {"not UTF-8", "a\n\xFF", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineAccumulator acc;
        acc.extractLines(c.stream);
        // finish() returns the unterminated tail and empties the buffer, so a second call gives
        // nothing. A tail that is not valid UTF-8 also gives nothing.
        EXPECT_EQ(acc.finish(), c.last);
        EXPECT_EQ(acc.buffer, "");
        EXPECT_EQ(acc.finish(), std::nullopt);
    }
}

// A learn-shaped run of a real helper: its output read as it comes, then its end.
TEST(LearnOutput, ARealHelperRunReadLineByLine) {
    TempDir dir;
    ChildProcess p;
    // The script prints a progress event, an indented status dump, an indented offline end with
    // equal seconds, a stderr traceback, and an unterminated last line before exiting with 1.
    p.setExecutable(
        script(dir, "learn.sh",
               "echo '{\"type\":\"bounce_progress\",\"pct\":12}'\n"
               "echo '   ✗ PTSL: status=INTERNAL trailer'\n"
               "echo ' {\"type\":\"learn_offline_end\",\"startSeconds\":7,\"endSeconds\":7}'\n"
               "echo 'Traceback: something broke' >&2\n"
               "printf 'never delivered without a line feed'\n"
               "exit 1"));
    LineAccumulator acc;
    ScriptErrorLine errors;
    LearnBoundsLine bounds;
    std::vector<LearnOutputEvent> events;
    // Each complete stdout line passes through handleLearnOutputLine; only lines that produce
    // events are kept.
    p.setStandardOutput(ChildProcess::Output::pipe, [&](std::string_view bytes) {
        for (const auto& line : acc.extractLines(bytes)) {
            if (auto e = handleLearnOutputLine(line, errors, bounds)) events.push_back(*e);
        }
    });
    // Standard error is piped and gathered, so takeStandardError can hand it back after the run.
    p.setStandardError(ChildProcess::Output::pipe);
    ASSERT_TRUE(p.start());
    const auto status = p.waitForExit();
    p.waitForOutput();
    EXPECT_FALSE(status.success());

    // The dump yields no event, so there are exactly two: progress first, then the offline end.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<LearnProgress>(events[0]).fraction, 0.12);
    const auto& end = std::get<LearnOfflineEnd>(events[1]);
    EXPECT_EQ(end.line, R"( {"type":"learn_offline_end","startSeconds":7,"endSeconds":7})");
    // Equal start and end (7 and 7) are no valid pair, so neither the event nor the store carries
    // bounds.
    EXPECT_FALSE(end.bounds);
    EXPECT_FALSE(bounds.bounds());
    EXPECT_EQ(errors.rawLine(), "✗ PTSL: status=INTERNAL trailer");
    // finish() is never called here, so the unterminated last line stays in the buffer and is
    // never handled.
    EXPECT_EQ(acc.buffer, "never delivered without a line feed");
    // Only a gRPC dump explains the failure: that is what the user reads.
    EXPECT_EQ(learnFailureReason(errors, p.takeStandardError()), "✗ PTSL: status=INTERNAL trailer");
}
