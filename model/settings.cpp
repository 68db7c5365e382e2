// Settings: loading, saving, and the look's round trip with the Pro Tools session.
#include <algorithm>
#include <cmath>
#include <utility>

#include "link/plugin_messages.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"

namespace brontel::model {

namespace {

// A stored double, or nothing when the key is absent, of another type or not a number.
std::optional<double> storedDouble(const base::Preferences& store, std::string_view key) {
    const auto found = store.getDouble(key);
    if (!found.present() || std::isnan(*found.value)) return std::nullopt;
    return *found.value;
}

double clampTo(double v, prefs::Range range) {
    return std::clamp(v, range.min, range.max);
}

// A colour is accepted only as exactly four numbers, read as sRGB.
std::optional<Color> storedColor(const base::Preferences& store, std::string_view key) {
    const auto found = store.getDoubles(key);
    if (!found.present() || found.value->size() != 4) return std::nullopt;
    const auto& c = *found.value;
    return Color{c[0], c[1], c[2], c[3]};
}

// Device RGB is sRGB here: nothing to convert.
Color toDeviceRGB(const Color& c) {
    return c;
}

void storeColor(base::Preferences& store, std::string_view key, const Color& color) {
    const Color d = toDeviceRGB(color);
    store.setDoubles(key, {d.r, d.g, d.b, d.a});
}

}  // namespace

void WaveformViewModel::loadStoredSwitches() {
    auto& store = env_.preferences;
    skipLearnSuccessConfirmation = store.boolOr(prefs::kSkipLearnSuccessConfirmation, false);
    pinnedToVideo = store.boolOr(prefs::kPinnedToVideo, false);
    suppressPinPersist = false;
    suppressLiteSettingsEcho = false;
}

void WaveformViewModel::loadPersistedSettings() {
    const auto& store = env_.preferences;
    struct DoubleSetting {
        std::string_view key;
        base::Published<double>& property;
        prefs::Range range;
    };
    const DoubleSetting doubles[] = {
        {prefs::kLookaheadSeconds, lookaheadSeconds, prefs::kLookaheadSecondsRange},
        {prefs::kPlayheadRatio, playheadRatio, prefs::kPlayheadRatioRange},
        {prefs::kBackgroundOpacity, backgroundOpacity, prefs::kBackgroundOpacityRange},
        {prefs::kSyncOffsetMs, syncOffsetMs, prefs::kSyncOffsetMsRange},
        {prefs::kWaveformOutline, waveformOutline, prefs::kWaveformOutlineRange},
        {prefs::kManualGain, manualGain, prefs::kManualGainRange},
    };
    for (const auto& s : doubles) {
        if (auto v = storedDouble(store, s.key)) s.property = clampTo(*v, s.range);
    }
    if (auto c = storedColor(store, prefs::kWaveformColor)) waveformColor = *c;
    if (auto c = storedColor(store, prefs::kPlayheadColor)) playheadColor = *c;
}

void WaveformViewModel::setupPersistence() {
    const std::weak_ptr<WaveformViewModel> weak = weak_from_this();
    auto& subs = persistenceSubscriptions_;
    const base::SubscribeOptions now{.skipCurrent = true};

    // While the session's look is in force, the user's stored look is left untouched.
    auto saveDouble = [&](base::Published<double>& property, std::string_view key) {
        subs.push_back(property.subscribe(
            [weak, key](const double& v) {
                auto vm = weak.lock();
                if (!vm || vm->sessionLookInForce()) return;
                vm->env_.preferences.setDouble(key, v);
            },
            now));
    };
    auto saveColor = [&](base::Published<Color>& property, std::string_view key) {
        subs.push_back(property.subscribe(
            [weak, key](const Color& c) {
                auto vm = weak.lock();
                if (!vm || vm->sessionLookInForce()) return;
                storeColor(vm->env_.preferences, key, c);
            },
            now));
    };
    saveDouble(lookaheadSeconds, prefs::kLookaheadSeconds);
    saveDouble(playheadRatio, prefs::kPlayheadRatio);
    saveDouble(backgroundOpacity, prefs::kBackgroundOpacity);
    saveDouble(waveformOutline, prefs::kWaveformOutline);
    saveDouble(manualGain, prefs::kManualGain);
    saveColor(waveformColor, prefs::kWaveformColor);
    saveColor(playheadColor, prefs::kPlayheadColor);
    subs.push_back(syncOffsetMs.subscribe(
        [weak](const double& v) {
            if (auto vm = weak.lock()) vm->env_.preferences.setDouble(prefs::kSyncOffsetMs, v);
        },
        now));

    // Sends go out one per change, later on the main queue. Their being queued is what lets
    // applySessionLiteSettings silence its own echo: its reset of the flag is queued after them.
    const base::SubscribeOptions later{.skipCurrent = true, .deliverLaterOn = &env_.mainQueue};
    auto push = [weak](const auto&) {
        if (auto vm = weak.lock()) vm->pushLiteSettingsToSession();
    };
    subs.push_back(lookaheadSeconds.subscribe(push, later));
    subs.push_back(playheadRatio.subscribe(push, later));
    subs.push_back(waveformColor.subscribe(push, later));
    subs.push_back(playheadColor.subscribe(push, later));
    subs.push_back(backgroundOpacity.subscribe(push, later));
    subs.push_back(waveformOutline.subscribe(push, later));
    subs.push_back(manualGain.subscribe(push, later));

    if (auto stored = env_.preferences.getBool(prefs::kImportSessionWaveformLook);
        stored.present()) {
        importSessionWaveformLook = *stored.value;
    }
    subs.push_back(importSessionWaveformLook.subscribe(
        [weak](const bool& on) {
            auto vm = weak.lock();
            if (!vm) return;
            vm->env_.preferences.setBool(prefs::kImportSessionWaveformLook, on);
            if (!on) vm->restoreIdleLook();
        },
        now));

    // The two switches whose every change is written (docking unless suppressed).
    subs.push_back(skipLearnSuccessConfirmation.subscribe(
        [weak](const bool& on) {
            if (auto vm = weak.lock())
                vm->env_.preferences.setBool(prefs::kSkipLearnSuccessConfirmation, on);
        },
        now));
    subs.push_back(pinnedToVideo.subscribe(
        [weak](const bool& on) {
            auto vm = weak.lock();
            if (vm && !vm->suppressPinPersist)
                vm->env_.preferences.setBool(prefs::kPinnedToVideo, on);
        },
        now));
}

bool WaveformViewModel::sessionLookInForce() const {
    return sessionOpen() && importSessionWaveformLook();
}

link::SessionLiteSettings WaveformViewModel::currentLiteSettings() const {
    const Color w = toDeviceRGB(waveformColor());
    const Color p = toDeviceRGB(playheadColor());
    return link::SessionLiteSettings{.r = w.r,
                                     .g = w.g,
                                     .b = w.b,
                                     .a = w.a,
                                     .pr = p.r,
                                     .pg = p.g,
                                     .pb = p.b,
                                     .pa = p.a,
                                     .bgop = backgroundOpacity(),
                                     .outline = waveformOutline(),
                                     .gain = manualGain(),
                                     .look = lookaheadSeconds(),
                                     .phratio = playheadRatio()};
}

void WaveformViewModel::pushLiteSettingsToSession() {
    if (suppressLiteSettingsEcho || !sessionLookInForce()) return;
    // Never answer a value with the same value: the look the plug-in sent is what it holds. Two
    // sides that echo each other would otherwise never stop.
    const link::SessionLiteSettings look = currentLiteSettings();
    if (lookFromPlugin_ == look) return;
    send(link::setLiteSettingsMessage(look));
}

void WaveformViewModel::applySessionLiteSettings(const link::SessionLiteSettings& s) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (!importSessionWaveformLook()) return;
    // A session's look applies only while its session is open: before the greeting it waits for
    // it, so the user's own look (and its stored copy) is never taken over by it.
    if (!sessionOpen()) {
        sessionLookAwaitingGreeting_ = s;
        return;
    }
    suppressLiteSettingsEcho = true;
    // Each value within its range; a value the message did not carry stays as it is.
    const auto take = [&](int bit, double value, double current, prefs::Range range) {
        return (s.present >> bit) & 1u ? clampTo(value, range) : current;
    };
    constexpr prefs::Range kUnit{0.0, 1.0};
    const Color w = waveformColor();
    const Color p = playheadColor();
    waveformColor = Color{take(0, s.r, w.r, kUnit), take(1, s.g, w.g, kUnit),
                          take(2, s.b, w.b, kUnit), take(3, s.a, w.a, kUnit)};
    playheadColor = Color{take(4, s.pr, p.r, kUnit), take(5, s.pg, p.g, kUnit),
                          take(6, s.pb, p.b, kUnit), take(7, s.pa, p.a, kUnit)};
    backgroundOpacity = take(8, s.bgop, backgroundOpacity(), prefs::kBackgroundOpacityRange);
    waveformOutline = take(9, s.outline, waveformOutline(), prefs::kWaveformOutlineRange);
    manualGain = take(10, s.gain, manualGain(), prefs::kManualGainRange);
    lookaheadSeconds = take(11, s.look, lookaheadSeconds(), prefs::kLookaheadSecondsRange);
    playheadRatio = take(12, s.phratio, playheadRatio(), prefs::kPlayheadRatioRange);
    // Whatever the interleaving of the queued sends, this look is not sent back.
    lookFromPlugin_ = currentLiteSettings();
    env_.mainQueue.post(base::weakly(
        shared_from_this(), [](WaveformViewModel& vm) { vm.suppressLiteSettingsEcho = false; }));
}

void WaveformViewModel::applySessionLookAwaitingGreeting() {
    if (!sessionOpen()) return;
    if (auto look = std::exchange(sessionLookAwaitingGreeting_, std::nullopt)) {
        applySessionLiteSettings(*look);
    }
}

void WaveformViewModel::forgetPluginLook() {
    sessionLookAwaitingGreeting_.reset();
    lookFromPlugin_.reset();
}

void WaveformViewModel::restoreIdleLook() {
    const auto& store = env_.preferences;
    auto storedOr = [&](std::string_view key, double fallback) {
        return storedDouble(store, key).value_or(fallback);
    };
    // Only the lookahead and the gain are clamped here, as they always have been.
    lookaheadSeconds = clampTo(storedOr(prefs::kLookaheadSeconds, prefs::kDefaultLookaheadSeconds),
                               prefs::kLookaheadSecondsRange);
    playheadRatio = storedOr(prefs::kPlayheadRatio, prefs::kDefaultPlayheadRatio);
    backgroundOpacity = storedOr(prefs::kBackgroundOpacity, prefs::kDefaultBackgroundOpacity);
    waveformOutline = storedOr(prefs::kWaveformOutline, prefs::kDefaultWaveformOutline);
    manualGain =
        clampTo(storedOr(prefs::kManualGain, prefs::kDefaultManualGain), prefs::kManualGainRange);
    waveformColor =
        storedColor(store, prefs::kWaveformColor).value_or(prefs::kDefaultWaveformColor);
    playheadColor =
        storedColor(store, prefs::kPlayheadColor).value_or(prefs::kDefaultPlayheadColor);
}

}  // namespace brontel::model
