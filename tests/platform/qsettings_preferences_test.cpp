#include <gtest/gtest.h>

#include <QFile>
#include <thread>

#include "common/temp_dir.h"
#include "platform/qt/qsettings_preferences.h"

using brontel::base::WallTime;
using brontel::platform::QSettingsPreferences;
using brontel::testing::readFile;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

TEST(QSettingsPreferences, TypesSurviveAReopen) {
    TempDir tmp;
    const QString file = QString::fromStdString((tmp / "prefs.json").string());
    const WallTime date{std::chrono::milliseconds(1'765'000'000'123)};
    {
        QSettingsPreferences prefs(file);
        prefs.setBool("importSessionWaveformLook", false);
        prefs.setDouble("manualGain", 1.4);
        prefs.setDouble("lookaheadSeconds", 10.0);  // integral, must still read as a double
        prefs.setString("bounceWorkDirectory", "/Volumes/Média");
        prefs.setDoubles("waveformColor", {0.255, 0.412, 0.882, 1.0});
        prefs.setDate("crashReporter.lastCheckDate", date);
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
    EXPECT_TRUE(prefs.getBool("manualGain").wrongType());
    EXPECT_TRUE(prefs.getDouble("importSessionWaveformLook").wrongType());
}

TEST(QSettingsPreferences, HandWrittenFilesAreReadWithTheirTypes) {
    // Tests and the demo prepare a profile by writing this file directly.
    TempDir tmp;
    writeFile(tmp / "prefs.json", R"({
        "ipcAllowUnverifiedPeers": true,
        "playheadColor": [1, 0.18, 0.18, 1],
        "waveformColor": [1, "x", 0, 1],
        "syncOffsetMs": "12",
        "odd": {"a": 1}
    })");
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    EXPECT_TRUE(prefs.boolOr("ipcAllowUnverifiedPeers", false));
    EXPECT_EQ(prefs.getDoubles("playheadColor").value,
              (std::vector<double>{1.0, 0.18, 0.18, 1.0}));
    EXPECT_TRUE(prefs.getDoubles("waveformColor").wrongType());  // not all numbers
    EXPECT_TRUE(prefs.getDouble("syncOffsetMs").wrongType());    // a text is not a number
    EXPECT_TRUE(prefs.getString("odd").wrongType());
}

TEST(QSettingsPreferences, ACorruptFileReadsAsEmptyAndIsNotFatal) {
    TempDir tmp;
    writeFile(tmp / "prefs.json", "{ not json");
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    EXPECT_TRUE(prefs.getBool("diagnosticLoggingEnabled").missing());
}

TEST(QSettingsPreferences, SafeFromSeveralThreads) {
    TempDir tmp;
    QSettingsPreferences prefs(QString::fromStdString((tmp / "prefs.json").string()));
    prefs.setBool("diagnosticLoggingEnabled", true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&prefs, t] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_TRUE(prefs.boolOr("diagnosticLoggingEnabled", false));
                prefs.setDouble("k" + std::to_string(t), i);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 3; ++t) EXPECT_EQ(prefs.getDouble("k" + std::to_string(t)).value, 199.0);
}
