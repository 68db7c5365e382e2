/*
 * Tests QSettingsPreferences, which keeps typed settings in a JSON file at the path it is given.
 * Values are written through one instance and read back through a second instance opened on the
 * same path, and files written by hand are read as well. Each getter returns a result that carries
 * `.value` and reports `missing()` or `wrongType()`, while `boolOr` supplies a fallback. The tests
 * also cover a corrupt file, a partly broken file whose readable members are salvaged and whose
 * original is set aside on the first write, and use from several threads at once.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "platform/qt/qsettings_preferences.h"

using brontel::base::WallTime;
using brontel::platform::QSettingsPreferences;
using brontel::testing::readFile;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

TEST(QSettingsPreferences, TypesSurviveAReopen) {
    TempDir tmp;
    // Both instances below open this same path, so the second can only see what the first wrote to
    // the file.
    const QString file = QString::fromStdString((tmp / "prefs.json").string());
    // The trailing 123 ms lets the equality check at the end show that the stored date keeps
    // millisecond precision.
    const WallTime date{std::chrono::milliseconds(1'765'000'000'123)};
    {
        // The writer lives only in this block, so its values must be in the file by the time it is
        // destroyed, before the reader opens the path.
        QSettingsPreferences prefs(file);
        prefs.setBool("importSessionWaveformLook", false);
        prefs.setDouble("manualGain", 1.4);
        prefs.setDouble("lookaheadSeconds", 10.0);  // integral, must still read as a double
        // A non-ASCII path value checks that the text encoding survives the round trip.
        prefs.setString("bounceWorkDirectory", "/Volumes/Média");
        prefs.setDoubles("waveformColor", {0.255, 0.412, 0.882, 1.0});
        prefs.setDate("crashReporter.lastCheckDate", date);
        // Setting and then removing a key must leave it absent in the file, not stored as false.
        prefs.setBool("gone", true);
        prefs.remove("gone");
    }
    QSettingsPreferences prefs(file);
    EXPECT_EQ(prefs.getBool("importSessionWaveformLook").value, false);
    EXPECT_EQ(prefs.getDouble("manualGain").value, 1.4);
    EXPECT_EQ(prefs.getDouble("lookaheadSeconds").value, 10.0);
    EXPECT_EQ(prefs.getString("bounceWorkDirectory").value, "/Volumes/Média");
    EXPECT_EQ(prefs.getDoubles("waveformColor").value,
              (std::vector<double>{0.255, 0.412, 0.882, 1.0}));
    EXPECT_EQ(prefs.getDate("crashReporter.lastCheckDate").value, date);
    EXPECT_TRUE(prefs.getBool("gone").missing());
    // A stored double is not coerced to a bool; asking for the wrong type is reported rather than
    // converted.
    EXPECT_TRUE(prefs.getBool("manualGain").wrongType());
    EXPECT_TRUE(prefs.getDouble("importSessionWaveformLook").wrongType());
}

TEST(QSettingsPreferences, HandWrittenFilesAreReadWithTheirTypes) {
    // Tests and the demo prepare a profile by writing this file directly.
    TempDir tmp;
    // The integers 1 in `playheadColor` must still come back as doubles, while a string inside an
    // array, a numeric string and a nested object each give `wrongType()`.
    writeFile(tmp / "prefs.json", R"({
        "ipcAllowUnverifiedPeers": true,
        "playheadColor": [1, 0.18, 0.18, 1],
        "waveformColor": [1, "x", 0, 1],
        "syncOffsetMs": "12",
        "odd": {"a": 1}
    })");
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    // The stored true wins over the false fallback, which is used only when the key cannot be
    // read.
    EXPECT_TRUE(prefs.boolOr("ipcAllowUnverifiedPeers", false));
    EXPECT_EQ(prefs.getDoubles("playheadColor").value, (std::vector<double>{1.0, 0.18, 0.18, 1.0}));
    EXPECT_TRUE(prefs.getDoubles("waveformColor").wrongType());  // not all numbers
    EXPECT_TRUE(prefs.getDouble("syncOffsetMs").wrongType());    // a text is not a number
    EXPECT_TRUE(prefs.getString("odd").wrongType());
}

TEST(QSettingsPreferences, ACorruptFileReadsAsEmptyAndIsNotFatal) {
    TempDir tmp;
    // The file is unterminated JSON; opening it must not throw, and every key then reads as
    // missing.
    writeFile(tmp / "prefs.json", "{ not json");
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    EXPECT_TRUE(prefs.getBool("diagnosticLoggingEnabled").missing());
}

TEST(QSettingsPreferences, OneErrorInAHandEditedFileLosesNeitherTheOtherSettingsNorTheFile) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text breaks strict JSON in exactly one place while leaving the other members readable:
    // a trailing comma, 1e400 which overflows a double, and a comma before a closing bracket.
    const Case cases[] = {
        {"a trailing comma",
         R"({"manualGain": 2.5, "hasLaunchedBefore": true,
             "waveformColor": [0.1, 0.2, 0.3, 1.0],})"},
        {"a number beyond the double range",
         R"({"manualGain": 2.5, "lookaheadSeconds": 1e400, "hasLaunchedBefore": true,
             "waveformColor": [0.1, 0.2, 0.3, 1.0]})"},
        {"a trailing comma inside an array",
         R"({"manualGain": 2.5, "hasLaunchedBefore": true,
             "waveformColor": [0.1, 0.2, 0.3, 1.0,]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case keeps the count of set-aside copies at exactly one for each
        // case.
        TempDir tmp;
        const auto file = tmp / "Brontel.json";
        writeFile(file, c.text);
        {
            QSettingsPreferences prefs(QString::fromStdString(file.string()));
            // What can be read is read.
            EXPECT_EQ(prefs.getDouble("manualGain").value, 2.5);
            EXPECT_EQ(prefs.getBool("hasLaunchedBefore").value, true);
            EXPECT_EQ(prefs.getDoubles("waveformColor").value,
                      (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
            // Opening and reading must leave the damaged file byte for byte as it was.
            EXPECT_EQ(readFile(file), c.text);  // reading writes nothing

            // Only these writes cause the file to be rewritten; the old text must then survive
            // under another name.
            prefs.setDouble("syncOffsetMs", 12.0);
            prefs.setDouble("manualGain", 3.0);
        }
        // The damaged file is kept aside as it was, once; the new file holds the rest and the
        // new values.
        std::vector<std::filesystem::path> aside;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
            // `rfind(prefix, 0) == 0` is a starts-with test on the file name.
            if (e.path().filename().string().rfind("Brontel.unreadable-", 0) == 0)
                aside.push_back(e.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].extension(), ".json");
        // The set-aside copy holds the damaged text unchanged, so a hand edit is never lost.
        EXPECT_EQ(readFile(aside[0]), c.text);
        // The rewritten file must be valid again: it holds the salvaged members together with both
        // new values.
        QSettingsPreferences reopened(QString::fromStdString(file.string()));
        EXPECT_EQ(reopened.getDouble("manualGain").value, 3.0);
        EXPECT_EQ(reopened.getDouble("syncOffsetMs").value, 12.0);
        EXPECT_EQ(reopened.getBool("hasLaunchedBefore").value, true);
        EXPECT_EQ(reopened.getDoubles("waveformColor").value,
                  (std::vector<double>{0.1, 0.2, 0.3, 1.0}));
    }
}

TEST(QSettingsPreferences, SafeFromSeveralThreads) {
    TempDir tmp;
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    prefs.setBool("diagnosticLoggingEnabled", true);
    std::vector<std::thread> threads;
    // Three threads each make 200 passes; every pass reads a shared key and writes a key of its
    // own, `k0` to `k2`, so the writes never race on one key.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_TRUE(prefs.boolOr("diagnosticLoggingEnabled", false));
                // The int `i` is converted to a double; the last value written by each thread is
                // 199.
                prefs.setDouble("k" + std::to_string(t), i);
            }
        });
    }
    // All threads are joined before the final reads, so every write has completed.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 3; ++t) EXPECT_EQ(prefs.getDouble("k" + std::to_string(t)).value, 199.0);
}
