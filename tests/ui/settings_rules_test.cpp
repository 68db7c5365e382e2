/*
 * Table-driven checks of the pure settings-panel rules: the plug-in status text and dot colour,
 * the learn button's label and enabled state, when Clear Waveform is enabled, the threshold for
 * the more-settings chevron, colour sameness, and the fixed swatch tables with lookup by colour.
 * Each table pairs inputs with expected outputs, and each loop streams the inputs after its
 * expectation so a failing row can be told from the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/core/color_swatches.h"
#include "ui/core/settings_rules.h"

namespace {

using namespace brontel::ui;
using brontel::model::Color;
using brontel::model::DataSource;

// Not connected wins over any state, even "ready"; "scanning" reads as learning; an empty state
// reads as plain connected; the dot is green for ready, idle and empty, and not green otherwise.
TEST(PluginStatusRow, TextAndDotPerState) {
    struct Case {
        bool connected;
        std::string state;
        std::string text;
        bool green;
    };
    const Case cases[] = {
        {false, "ready", "Plug-in · not connected", false},
        {true, "scanning", "Plug-in · learning…", false},
        {true, "ready", "Plug-in · waveform ready", true},
        {true, "idle", "Plug-in · connected", true},
        {true, "", "Plug-in · connected", true},
    };
    for (const auto& c : cases) {
        const auto s = pluginStatus(c.connected, c.state);
        // The connected flag and state are streamed after each check so the failing row is named.
        EXPECT_EQ(s.text, c.text) << c.connected << " " << c.state;
        EXPECT_EQ(s.green, c.green) << c.connected << " " << c.state;
    }
}

TEST(LearnCard, ButtonLabelAndEnabledState) {
    struct Case {
        bool connected;
        std::string state;
        bool segments;
        DataSource source;
        std::string label;
        bool enabled;
    };
    // Expected rules: "scanning" gives "Learning…" and disabled whether or not connected; "ready"
    // gives the insert label whatever the segments flag and data source; otherwise the label is
    // "Learn Selection", enabled only when connected.
    const Case cases[] = {
        {false, "idle", false, DataSource::simulation, "Learn Selection", false},
        {true, "idle", false, DataSource::simulation, "Learn Selection", true},
        {true, "ready", true, DataSource::plugin, "Learn & Insert Selection", true},
        {true, "ready", true, DataSource::simulation, "Learn & Insert Selection", true},
        {true, "ready", false, DataSource::plugin, "Learn & Insert Selection", true},
        {true, "scanning", true, DataSource::plugin, "Learning…", false},
        {false, "scanning", false, DataSource::simulation, "Learning…", false},
    };
    for (const auto& c : cases) {
        const auto s = learnButtonState(c.connected, c.state, c.segments, c.source);
        EXPECT_EQ(s.label, c.label) << c.state;
        EXPECT_EQ(s.enabled, c.enabled) << c.state;
    }
    // Clear is expected enabled only when connected and the data source is the plug-in.
    EXPECT_TRUE(clearWaveformEnabled(true, DataSource::plugin));
    EXPECT_FALSE(clearWaveformEnabled(true, DataSource::simulation));
    EXPECT_FALSE(clearWaveformEnabled(false, DataSource::plugin));
}

// The content must exceed the viewport by more than 8 points: 508 over 500 is false, 508.5 is
// true. A zero viewport gives true only when the third argument is true.
TEST(MoreSettingsBelow, EightPointsOfSlackAndNoViewportYet) {
    EXPECT_FALSE(moreSettingsBelow(508, 500, false));
    EXPECT_TRUE(moreSettingsBelow(508.5, 500, false));
    EXPECT_FALSE(moreSettingsBelow(300, 500, true));
    EXPECT_TRUE(moreSettingsBelow(900, 0, true));
    EXPECT_FALSE(moreSettingsBelow(900, 0, false));
}

// Red, green and blue must each differ by strictly less than 0.01, and alpha is never compared:
// 0.255 against 0.266 is 0.011 apart and not the same, 0.5 against 0.491 is 0.009 apart and the
// same.
TEST(Swatches, SamenessWithinAHundredthOnRedGreenBlue) {
    struct Case {
        Color a, b;
        bool same;
    };
    const Case cases[] = {
        {{0.255, 0.412, 0.882, 1}, {0.2555, 0.4118, 0.8820, 1}, true},
        {{0.255, 0.412, 0.882, 1}, {0.255, 0.412, 0.882, 0.2}, true},  // opacity ignored
        {{0.255, 0.412, 0.882, 1}, {0.266, 0.412, 0.882, 1}, false},
        {{0.5, 0.5, 0.5, 1}, {0.5, 0.5, 0.51, 1}, false},  // exactly 0.01 apart is not less
        {{0.5, 0.5, 0.5, 1}, {0.5, 0.491, 0.5, 1}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(estLaMeme(c.a, c.b), c.same);
}

// Both tables hold four named swatches in a fixed order, and the ASSERTs stop the test before
// indexing a shorter table.
TEST(Swatches, TablesAndSelection) {
    ASSERT_EQ(waveformSwatches().size(), 4u);
    ASSERT_EQ(playheadSwatches().size(), 4u);
    const char* waveNames[] = {"Royal blue", "Green", "Orange", "White"};
    const char* playNames[] = {"Red", "Royal blue", "Green", "White"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(waveformSwatches()[i].name, waveNames[i]);
        EXPECT_EQ(playheadSwatches()[i].name, playNames[i]);
    }
    // A colour picked freely near royal blue marks it.
    EXPECT_EQ(selectedSwatch(waveformSwatches(), {0.2555, 0.4118, 0.8820, 1}), 0);
    // The same near-royal-blue colour gives index 0 in the waveform table and 1 in the playhead
    // table, because royal blue sits at a different position in each; a colour matching nothing
    // gives -1.
    EXPECT_EQ(selectedSwatch(playheadSwatches(), {0.2555, 0.4118, 0.8820, 1}), 1);
    EXPECT_EQ(selectedSwatch(waveformSwatches(), {1.0, 0.18, 0.18, 1}), -1);
    // opaque keeps red, green and blue and forces alpha to 1.
    EXPECT_EQ(opaque({0.1, 0.2, 0.3, 0.4}), (Color{0.1, 0.2, 0.3, 1}));
}

}  // namespace
