/*
 * Tests for how the waveform view model loads, clamps, saves and sends its look settings. Each
 * test fills the store, builds a model with the fixture's make(), and runs the main queue by hand,
 * so messages to the plug-in appear only after runUntilIdle. The look has three states: no
 * session, where edits are saved; an open session with import on, where edits are sent as
 * set_lite_settings and not saved; and an open session with import off, where edits are saved
 * again. A session look from applySessionLiteSettings is clamped, never echoed and never stored,
 * and resetToSimulation brings back the stored look.
 */
#include <cmath>
#include <functional>
#include <limits>

#include "settings_fixture.h"

using brontel::base::ForeignValue;
using brontel::base::PreferenceValue;
using brontel::link::SessionLiteSettings;
using brontel::model::Color;
using brontel::model::WaveformViewModel;

namespace {

// Defaults that replace an absent or malformed stored colour. The same numbers open the expected
// message in the gain test.
constexpr Color kDefaultWave{0.255, 0.412, 0.882, 1.0};
constexpr Color kDefaultPlayhead{1.0, 0.18, 0.18, 1.0};

// Empty subclass that gives TEST_F a name. All of its state and helpers come from SettingsFixture.
class Settings : public brontel::testing::SettingsFixture {};

// ---- Loading ----

TEST_F(Settings, LoadClampsStoredValuesAndIgnoresMalformedOnes) {
    // One stored value, the getter that should read it back, and the expected result. With the
    // getter in each row, one table covers six properties.
    struct Case {
        const char* key;
        PreferenceValue stored;
        std::function<double(const WaveformViewModel&)> read;
        double expected;
    };
    auto lookahead = [](const WaveformViewModel& vm) { return vm.lookaheadSeconds(); };
    auto ratio = [](const WaveformViewModel& vm) { return vm.playheadRatio(); };
    auto opacity = [](const WaveformViewModel& vm) { return vm.backgroundOpacity(); };
    auto outline = [](const WaveformViewModel& vm) { return vm.waveformOutline(); };
    auto gain = [](const WaveformViewModel& vm) { return vm.manualGain(); };
    auto offset = [](const WaveformViewModel& vm) { return vm.syncOffsetMs(); };
    // The rows imply these ranges: lookahead 5 to 15 (default 9.5), opacity 0 to 0.6 (default
    // 0.25), outline at most 1 (default 0.5), gain 0.25 to 10 (default 1.4), and sync offset -200
    // to 500. A value of the wrong kind is not converted; it gives the default. For example, the
    // text "12" gives 9.5, not 12, and true as a gain gives 1.4.
    const Case cases[] = {
        {"lookaheadSeconds", 30.0, lookahead, 15.0},
        {"lookaheadSeconds", 2.0, lookahead, 5.0},
        {"lookaheadSeconds", 12.0, lookahead, 12.0},
        {"lookaheadSeconds", std::string("12"), lookahead, 9.5},
        {"lookaheadSeconds", std::numeric_limits<double>::quiet_NaN(), lookahead, 9.5},
        {"playheadRatio", 0.6, ratio, 0.5},
        {"playheadRatio", 0.1, ratio, 0.25},
        {"playheadRatio", 0.4, ratio, 0.4},
        {"backgroundOpacity", 0.9, opacity, 0.6},
        {"backgroundOpacity", -1.0, opacity, 0.0},
        {"backgroundOpacity", true, opacity, 0.25},
        {"waveformOutline", 2.0, outline, 1.0},
        {"waveformOutline", std::vector<double>{0.3}, outline, 0.5},
        {"manualGain", 0.0, gain, 0.25},
        {"manualGain", 20.0, gain, 10.0},
        {"manualGain", true, gain, 1.4},
        {"syncOffsetMs", -1000.0, offset, -200.0},
        {"syncOffsetMs", 800.0, offset, 500.0},
        {"syncOffsetMs", 42.0, offset, 42.0},
    };
    for (const auto& c : cases) {
        // &c - cases is the row's index, so a failure names its row. For example, the text value
        // is "lookaheadSeconds case 3".
        SCOPED_TRACE(std::string(c.key) + " case " + std::to_string(&c - cases));
        prefs_.setValue(c.key, c.stored);
        // A new model for each row, because these tests read the store only when a model is
        // created. make() replaces vm_ and so drops the previous model.
        auto& vm = make();
        EXPECT_DOUBLE_EQ(c.read(vm), c.expected);
        // Loading writes nothing back: the stored value is still the one the user had.
        if (c.stored == c.stored) {  // NaN aside
            EXPECT_EQ(prefs_.value(c.key), c.stored);
        }
        // The rows share one store, so the key is removed to leave it absent for the next row.
        prefs_.remove(c.key);
    }
}

TEST_F(Settings, ColoursLoadOnlyFromExactlyFourNumbers) {
    struct Case {
        const char* name;
        // optional so a row can leave the key absent. The "absent" row skips setValue entirely.
        std::optional<PreferenceValue> stored;
        Color expected;
    };
    // Only a vector of exactly four doubles is accepted. Three or five numbers, a text holding
    // four numbers, or a ForeignValue all fall back to kDefaultWave.
    const Case cases[] = {
        {"absent", std::nullopt, kDefaultWave},
        {"four numbers", std::vector<double>{0.1, 0.2, 0.3, 0.4}, Color{0.1, 0.2, 0.3, 0.4}},
        {"three numbers", std::vector<double>{0.1, 0.2, 0.3}, kDefaultWave},
        {"five numbers", std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5}, kDefaultWave},
        {"a text", std::string("0.1 0.2 0.3 0.4"), kDefaultWave},
        {"a mixed array", ForeignValue{}, kDefaultWave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) prefs_.setValue("waveformColor", *c.stored);
        // Every row also stores a three-number playhead colour, so each model checks the
        // short-array fallback on the second colour as well.
        prefs_.setValue("playheadColor", std::vector<double>{0.9, 0.8, 0.7});
        auto& vm = make();
        EXPECT_EQ(vm.waveformColor(), c.expected);
        EXPECT_EQ(vm.playheadColor(), kDefaultPlayhead);
        // playheadColor is overwritten on every row, so only waveformColor needs removing.
        prefs_.remove("waveformColor");
    }
}

TEST_F(Settings, SwitchesLoadAsStoredAndImportOnlyFromABoolean) {
    // With nothing stored, the defaults are: skip confirmation off, pinned off, import on.
    auto& fresh = make();
    EXPECT_FALSE(fresh.skipLearnSuccessConfirmation());
    EXPECT_FALSE(fresh.pinnedToVideo());
    EXPECT_TRUE(fresh.importSessionWaveformLook());

    prefs_.setBool("skipLearnSuccessConfirmation", true);
    prefs_.setBool("pinnedToVideo", true);
    prefs_.setBool("importSessionWaveformLook", false);
    auto& stored = make();
    EXPECT_TRUE(stored.skipLearnSuccessConfirmation());
    EXPECT_TRUE(stored.pinnedToVideo());
    EXPECT_FALSE(stored.importSessionWaveformLook());

    // Doubles in place of booleans are not converted. Stored 1.0 leaves pinned at its default of
    // off, and 0.0 leaves import at its default of on.
    prefs_.setDouble("pinnedToVideo", 1.0);
    prefs_.setDouble("importSessionWaveformLook", 0.0);
    auto& wrong = make();
    EXPECT_FALSE(wrong.pinnedToVideo());
    EXPECT_TRUE(wrong.importSessionWaveformLook());
    // Three models have been created by now; running the queue shows that creating them queued
    // nothing for the plug-in.
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
    // Nothing was rewritten while loading.
    EXPECT_EQ(prefs_.value("importSessionWaveformLook"), PreferenceValue(0.0));
}

// ---- The look's three states ----

enum class State { noSession, sessionImportOn, sessionImportOff };

// An edit for one look property, plus the value the store should hold if that edit is saved.
// Colours are saved as four doubles in r, g, b, a order.
struct LookEdit {
    const char* property;
    std::function<void(WaveformViewModel&)> edit;
    PreferenceValue saved;
};

// Every value lies inside its range, so a saved value must equal the one set, with no clamping.
const LookEdit kLookEdits[] = {
    {"lookaheadSeconds", [](WaveformViewModel& vm) { vm.lookaheadSeconds = 12.0; }, 12.0},
    {"playheadRatio", [](WaveformViewModel& vm) { vm.playheadRatio = 0.4; }, 0.4},
    {"waveformColor",
     [](WaveformViewModel& vm) {
         vm.waveformColor = Color{0.1, 0.2, 0.3, 0.4};
     },
     std::vector<double>{0.1, 0.2, 0.3, 0.4}},
    {"playheadColor",
     [](WaveformViewModel& vm) {
         vm.playheadColor = Color{0.5, 0.6, 0.7, 0.8};
     },
     std::vector<double>{0.5, 0.6, 0.7, 0.8}},
    {"backgroundOpacity", [](WaveformViewModel& vm) { vm.backgroundOpacity = 0.5; }, 0.5},
    {"waveformOutline", [](WaveformViewModel& vm) { vm.waveformOutline = 0.75; }, 0.75},
    {"manualGain", [](WaveformViewModel& vm) { vm.manualGain = 3.0; }, 3.0},
};

// Three states times seven edits gives 21 runs. Each run checks that the edit is either saved or
// sent, never both and never neither.
TEST_F(Settings, LookEditsAreSavedOrSentAccordingToTheSessionState) {
    struct Case {
        const char* name;
        State state;
        bool saved;
        bool sent;
    };
    const Case cases[] = {
        {"no session", State::noSession, true, false},
        {"session, import on", State::sessionImportOn, false, true},
        {"session, import off", State::sessionImportOff, true, false},
    };
    for (const auto& c : cases) {
        for (const auto& e : kLookEdits) {
            SCOPED_TRACE(std::string(c.name) + " / " + e.property);
            // Each run starts from a store holding only the log switch. A value present afterwards
            // can then only come from the edit, and nullopt means nothing was written.
            clearPreferences();
            sent_.clear();
            auto& vm = make();
            if (c.state != State::noSession) openSession();
            // Switching import off happens before the edit. Setting the switch is itself saved
            // immediately.
            if (c.state == State::sessionImportOff) vm.importSessionWaveformLook = false;
            // Flushes whatever opening the session queued, then clears it, so the counts below see
            // only what the edit produced.
            queue_.runUntilIdle();
            sent_.clear();

            e.edit(vm);
            // Sends are delivered later on the main queue, never inside the change.
            EXPECT_TRUE(sent_.empty());
            queue_.runUntilIdle();
            EXPECT_EQ(prefs_.value(e.property),
                      c.saved ? std::optional<PreferenceValue>(e.saved) : std::nullopt);
            // Exactly one set_lite_settings when the state sends, none otherwise.
            EXPECT_EQ(sentOfType("set_lite_settings").size(), c.sent ? 1u : 0u);
            // Equal counts mean no message of any other type was sent.
            EXPECT_EQ(sent_.size(), sentOfType("set_lite_settings").size());
        }
    }
}

TEST_F(Settings, EveryGainChangeSendsOneMessageWithTheCurrentLook) {
    prefs_.setDouble("manualGain", 2.0);
    auto& vm = make();
    openSession();
    // Three changes before the queue runs give three messages, not one merged message. All three
    // carry gain 4.0, the value when the queue runs. The expected text below also shows the field
    // order and the defaults for everything not edited.
    vm.manualGain = 3.0;
    vm.manualGain = 3.5;
    vm.manualGain = 4.0;
    queue_.runUntilIdle();
    const std::string expected =
        R"({"type":"set_lite_settings","r":0.255,"g":0.412,"b":0.882,"a":1.0,)"
        R"("pr":1.0,"pg":0.18,"pb":0.18,"pa":1.0,"bgop":0.25,"outline":0.5,"gain":4.0,)"
        R"("look":9.5,"phratio":0.25})";
    EXPECT_EQ(sent_, std::vector<std::string>(3, expected));
    // The session's look is in force: the user's stored gain is untouched.
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(2.0));

    // Turning the import off brings the stored gain back at once, and sends nothing.
    sent_.clear();
    // Switching import off saves false and restores the stored gain of 2.0 immediately, before any
    // queue run.
    vm.importSessionWaveformLook = false;
    EXPECT_DOUBLE_EQ(vm.manualGain(), 2.0);
    EXPECT_EQ(prefs_.value("importSessionWaveformLook"), PreferenceValue(false));
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
}

TEST_F(Settings, SyncOffsetIsSavedInEveryStateAndNeverSent) {
    auto& vm = make();
    // Saved immediately, with no queue run, both before and after the session opens.
    vm.syncOffsetMs = 40.0;
    EXPECT_EQ(prefs_.value("syncOffsetMs"), PreferenceValue(40.0));
    openSession();
    vm.syncOffsetMs = -12.0;
    EXPECT_EQ(prefs_.value("syncOffsetMs"), PreferenceValue(-12.0));
    // A session look, even a default-constructed one, leaves syncOffsetMs at -12.
    vm.applySessionLiteSettings(SessionLiteSettings{});
    queue_.runUntilIdle();
    EXPECT_DOUBLE_EQ(vm.syncOffsetMs(), -12.0);
    EXPECT_TRUE(sent_.empty());
}

// ---- The session's look coming in ----

const SessionLiteSettings kSessionLook{.r = 0.9,
                                       .g = 0.8,
                                       .b = 0.7,
                                       .a = 0.6,
                                       .pr = 0.1,
                                       .pg = 0.2,
                                       .pb = 0.3,
                                       .pa = 0.4,
                                       .bgop = 0.5,
                                       .outline = 0.0,
                                       .gain = 8.0,
                                       .look = 12.0,
                                       .phratio = 0.3};

// Every value of kSessionLook lies within the ranges the load test implies, so nothing is clamped.
// In particular, the outline of 0.0 is kept even though its default is 0.5.
void expectSessionLook(const WaveformViewModel& vm) {
    // Taken as the session holds them.
    EXPECT_EQ(vm.waveformColor(), (Color{0.9, 0.8, 0.7, 0.6}));
    EXPECT_EQ(vm.playheadColor(), (Color{0.1, 0.2, 0.3, 0.4}));
    EXPECT_DOUBLE_EQ(vm.backgroundOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(vm.waveformOutline(), 0.0);
    EXPECT_DOUBLE_EQ(vm.manualGain(), 8.0);
    EXPECT_DOUBLE_EQ(vm.lookaheadSeconds(), 12.0);
    EXPECT_DOUBLE_EQ(vm.playheadRatio(), 0.3);
}

TEST_F(Settings, SessionLookIsAppliedWithoutEchoAndWithoutTouchingTheStoredLook) {
    prefs_.setDouble("manualGain", 2.0);
    auto& vm = make();
    openSession();
    // Applying a session look changes the values at once, with no queue run.
    vm.applySessionLiteSettings(kSessionLook);
    expectSessionLook(vm);
    queue_.runUntilIdle();
    // Streaming after << is evaluated only when the check fails, so front() is reached only when
    // sent_ is not empty.
    EXPECT_TRUE(sent_.empty()) << sent_.front();
    // The echo flag is clear again after the apply, so later user edits are not swallowed.
    EXPECT_FALSE(vm.suppressLiteSettingsEcho);
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(2.0));
    // nullopt: the session's lookahead of 12.0 was never written to the store.
    EXPECT_EQ(prefs_.value("lookaheadSeconds"), std::nullopt);
    EXPECT_EQ(prefs_.value("waveformColor"), std::nullopt);

    // Once it is applied, the user's own edits go to the session again.
    vm.waveformOutline = 0.3;
    queue_.runUntilIdle();
    ASSERT_EQ(sent_.size(), 1u);
    // The message carries the new outline together with the rest of the session's look: gain 8.0,
    // lookahead 12.0, ratio 0.3. The stored gain of 2.0 does not appear.
    EXPECT_NE(sent_[0].find(R"("outline":0.3,"gain":8.0,"look":12.0,"phratio":0.3})"),
              std::string::npos)
        << sent_[0];
}

TEST_F(Settings, ASessionLookNeverOverwritesTheUsersOwnStoredLook) {
    prefs_.setDouble("manualGain", 2.0);
    auto& vm = make();
    // Before the greeting, and after a greeting without a track: no session is open yet.
    vm.applySessionLiteSettings(kSessionLook);
    // An empty name opens no session. The look applied before it is still kept: openSession()
    // below brings it into force without applying it again.
    vm.pluginHello("");
    queue_.runUntilIdle();
    EXPECT_DOUBLE_EQ(vm.manualGain(), 2.0);
    EXPECT_EQ(vm.waveformColor(), kDefaultWave);
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(2.0));
    // Not even a default playhead colour was written to the store.
    EXPECT_FALSE(prefs_.contains("playheadColor"));

    // Its session opens: the look applies, and is neither saved nor sent back.
    openSession();
    expectSessionLook(vm);
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(2.0));
    EXPECT_FALSE(prefs_.contains("playheadColor"));

    // The session goes: the user's own look is back.
    vm.resetToSimulation();
    // Teardown restores the stored gain of 2.0 and the default wave colour immediately.
    EXPECT_DOUBLE_EQ(vm.manualGain(), 2.0);
    EXPECT_EQ(vm.waveformColor(), kDefaultWave);
}

TEST_F(Settings, ASessionLookIsKeptWithinTheRangesAndMissingValuesStayAsTheyAre) {
    auto& vm = make();
    openSession();
    vm.waveformOutline = 0.7;
    vm.waveformColor = Color{0.2, 0.3, 0.4, 1.0};
    queue_.runUntilIdle();
    // What a plug-in with a bad session gives: values beyond every range, and few of them.
    SessionLiteSettings wild{
        .r = 3.0, .b = -1.0, .bgop = 5.0, .gain = 1000.0, .look = 0.5, .phratio = 1.0};
    // present marks which fields the session carried. Fields that are not marked keep their
    // current values, as the outline of 0.7 and the green of 0.3 show.
    wild.present = 0b1'1101'0000'0101;  // r, b, bgop, gain, look, phratio
    vm.applySessionLiteSettings(wild);
    // r 3.0 is clamped to 1.0, g is unmarked and stays 0.3, b -1.0 is clamped to 0.0, and a stays
    // 1.0. Further down, bgop 5.0 becomes 0.6, gain 1000 becomes 10, lookahead 0.5 becomes 5, and
    // ratio 1.0 becomes 0.5.
    EXPECT_EQ(vm.waveformColor(), (Color{1.0, 0.3, 0.0, 1.0}));
    // No playhead field is marked, so the default playhead colour stays.
    EXPECT_EQ(vm.playheadColor(), kDefaultPlayhead);
    EXPECT_DOUBLE_EQ(vm.backgroundOpacity(), 0.6);
    EXPECT_DOUBLE_EQ(vm.waveformOutline(), 0.7);  // not carried: not turned to 0
    EXPECT_DOUBLE_EQ(vm.manualGain(), 10.0);
    EXPECT_DOUBLE_EQ(vm.lookaheadSeconds(), 5.0);
    EXPECT_DOUBLE_EQ(vm.playheadRatio(), 0.5);
}

TEST_F(Settings, TwoSessionLooksCloseTogetherAreNotEchoedBackAndNothingLoops) {
    auto& vm = make();
    openSession();
    queue_.runUntilIdle();
    // Both arrive before the main queue's next turn.
    vm.applySessionLiteSettings(kSessionLook);
    SessionLiteSettings second = kSessionLook;
    second.gain = 3.0;
    // Two applies before the queue turns. Neither is echoed, and the later gain of 3.0 wins.
    vm.applySessionLiteSettings(second);
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty()) << sent_.size() << " echoed";
    EXPECT_DOUBLE_EQ(vm.manualGain(), 3.0);

    // A plug-in that answers every look in kind: one edit, one message, and it ends there.
    vm.manualGain = 4.0;
    size_t total = 0;
    for (int round = 0; round < 50; ++round) {
        queue_.runUntilIdle();
        // Takes this round's messages and leaves sent_ empty for the next round.
        const auto out = std::exchange(sent_, {});
        total += out.size();
        if (out.empty()) break;
        for (size_t i = 0; i < out.size(); ++i) {
            SessionLiteSettings answer = second;
            answer.gain = 4.0;
            vm.applySessionLiteSettings(answer);
            vm.applySessionLiteSettings(answer);
        }
    }
    // Only the user's edit was sent. The answers, which repeat its gain, produce no further
    // messages.
    EXPECT_EQ(total, 1u);
}

TEST_F(Settings, SessionLookIsIgnoredWhenTheImportIsOff) {
    prefs_.setBool("importSessionWaveformLook", false);
    auto& vm = make();
    openSession();
    vm.applySessionLiteSettings(kSessionLook);
    // 1.4 is the default gain, since nothing is stored. The session's 8.0 is ignored.
    EXPECT_DOUBLE_EQ(vm.manualGain(), 1.4);
    EXPECT_EQ(vm.waveformColor(), kDefaultWave);
    // An ignored apply leaves the echo flag clear as well.
    EXPECT_FALSE(vm.suppressLiteSettingsEcho);
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(prefs_.contains("manualGain"));
    EXPECT_FALSE(prefs_.contains("waveformColor"));
}

// ---- Back to the user's own look ----

TEST_F(Settings, RestoreIdleLookClampsOnlyLookaheadAndGain) {
    prefs_.setDouble("playheadRatio", 0.6);
    auto& fresh = make();
    // At load, the stored ratio of 0.6 is clamped to 0.5.
    EXPECT_DOUBLE_EQ(fresh.playheadRatio(), 0.5);

    // The store is changed under an existing model. These values take effect only through
    // restoreIdleLook.
    prefs_.setDouble("lookaheadSeconds", 30.0);
    prefs_.setDouble("manualGain", 0.0);
    prefs_.setDouble("backgroundOpacity", 0.9);
    prefs_.setDouble("waveformOutline", 1.5);
    prefs_.setValue("waveformColor", std::vector<double>{0.1, 0.2, 0.3});
    prefs_.setValue("playheadColor", std::vector<double>{0.5, 0.6, 0.7, 0.8});
    prefs_.setDouble("syncOffsetMs", 100.0);
    // Setting the offset saves 25.0. The store is then set back to 100, and the model still keeps
    // 25.0 after the restore, so restoreIdleLook does not reread the offset.
    fresh.syncOffsetMs = 25.0;
    prefs_.setDouble("syncOffsetMs", 100.0);
    fresh.restoreIdleLook();
    // Unlike loading, the restore keeps ratio 0.6, opacity 0.9 and outline 1.5 unclamped.
    // Lookahead 30 is still clamped to 15 and gain 0 to 0.25, and the three-number colour still
    // gives the default.
    EXPECT_DOUBLE_EQ(fresh.playheadRatio(), 0.6);
    EXPECT_DOUBLE_EQ(fresh.lookaheadSeconds(), 15.0);
    EXPECT_DOUBLE_EQ(fresh.manualGain(), 0.25);
    EXPECT_DOUBLE_EQ(fresh.backgroundOpacity(), 0.9);
    EXPECT_DOUBLE_EQ(fresh.waveformOutline(), 1.5);
    EXPECT_EQ(fresh.waveformColor(), kDefaultWave);
    EXPECT_EQ(fresh.playheadColor(), (Color{0.5, 0.6, 0.7, 0.8}));
    EXPECT_DOUBLE_EQ(fresh.syncOffsetMs(), 25.0);

    // Absent keys give the defaults.
    clearPreferences();
    // With only the log switch left in the store, every look property returns to its default.
    fresh.restoreIdleLook();
    EXPECT_DOUBLE_EQ(fresh.lookaheadSeconds(), 9.5);
    EXPECT_DOUBLE_EQ(fresh.playheadRatio(), 0.25);
    EXPECT_DOUBLE_EQ(fresh.manualGain(), 1.4);
    EXPECT_EQ(fresh.playheadColor(), kDefaultPlayhead);
}

TEST_F(Settings, SessionTeardownPutsTheStoredLookBackAndSavesAgainAfterwards) {
    prefs_.setDouble("manualGain", 2.0);
    prefs_.setValue("waveformColor", std::vector<double>{0.1, 0.2, 0.3, 0.4});
    auto& vm = make();
    openSession();
    vm.applySessionLiteSettings(kSessionLook);
    queue_.runUntilIdle();

    // Closing the session restores the stored gain of 2.0 and the stored colour. Lookahead was
    // never stored, so it shows its default of 9.5.
    vm.resetToSimulation();
    EXPECT_FALSE(vm.sessionOpen());
    EXPECT_DOUBLE_EQ(vm.manualGain(), 2.0);
    EXPECT_EQ(vm.waveformColor(), (Color{0.1, 0.2, 0.3, 0.4}));
    EXPECT_DOUBLE_EQ(vm.lookaheadSeconds(), 9.5);
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
    // Saved back unchanged.
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(2.0));
    // Whether rewritten or not, the stored values equal what was there before the session.
    EXPECT_EQ(prefs_.value("waveformColor"),
              PreferenceValue(std::vector<double>{0.1, 0.2, 0.3, 0.4}));

    // With no session open, an edit is saved immediately again.
    vm.manualGain = 5.0;
    EXPECT_EQ(prefs_.value("manualGain"), PreferenceValue(5.0));
}

// ---- The two switches with their own persistence ----

TEST_F(Settings, SwitchesAreWrittenOnChangeAndDockingCanBeSwitchedOffForOneRun) {
    prefs_.setBool("pinnedToVideo", true);
    auto& vm = make();
    // Start-up finds no video window: docking off for this run, the stored "on" kept.
    vm.suppressPinPersist = true;
    vm.pinnedToVideo = false;
    vm.suppressPinPersist = false;
    EXPECT_EQ(prefs_.value("pinnedToVideo"), PreferenceValue(true));
    // Assigning false again, with suppression off, writes false even though the model already held
    // false, so saving does not depend on the value changing.
    vm.pinnedToVideo = false;
    EXPECT_EQ(prefs_.value("pinnedToVideo"), PreferenceValue(false));

    EXPECT_FALSE(prefs_.contains("skipLearnSuccessConfirmation"));
    // Each assignment is saved immediately, whichever value is assigned.
    vm.skipLearnSuccessConfirmation = true;
    EXPECT_EQ(prefs_.value("skipLearnSuccessConfirmation"), PreferenceValue(true));
    vm.skipLearnSuccessConfirmation = false;
    EXPECT_EQ(prefs_.value("skipLearnSuccessConfirmation"), PreferenceValue(false));
}

TEST_F(Settings, QueuedSendsDoNothingOnceTheViewModelIsGone) {
    auto& vm = make();
    openSession();
    vm.manualGain = 3.0;
    // vm_ is dropped while a send is still queued. The queued work must then never reach
    // sendToPlugin.
    vm_.reset();
    queue_.runUntilIdle();
    EXPECT_TRUE(sent_.empty());
}

}  // namespace
