/*
 * Turns comma-separated scenario text into Steps, then replays them in virtual time. parseScenario
 * splits on commas and hands each non-empty part to parseStep, which peels off an optional
 * trailing ":DURATION", splits the verb from its argument and fills a Step. A step starts when all
 * earlier steps' durations have passed. ScenarioPlayer::advanceTo applies each step whose start
 * has come. Before each step, run carries the transport forward to that start, so the step acts on
 * the transport as it stood at that instant. apply either changes the transport fields or appends
 * an outgoing message, and tick reads the current state back.
 */
#include "tools/plugin-sim/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tools/plugin-sim/sim_messages.h"

namespace brontel::tools::pluginsim {

namespace {

// Only spaces and tabs are stripped; other white space stays and makes a number fail.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole trimmed text must be one finite number: "12abc" stops short of the end, and "inf"
// parses but fails isfinite. from_chars takes a leading '-' but not '+'.
std::optional<double> number(std::string_view s) {
    s = trim(s);
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// "10s", "250ms" or a bare number of seconds; never negative.
std::optional<double> duration(std::string_view s) {
    s = trim(s);
    double scale = 1.0;
    // "ms" is tested before "s" because "250ms" also ends in "s"; stripping just the "s" would
    // leave "250m", which fails. So "250ms" gives 0.25 and "3" gives 3.
    if (s.ends_with("ms")) {
        scale = 0.001;
        s.remove_suffix(2);
    } else if (s.ends_with("s")) {
        s.remove_suffix(1);
    }
    const auto v = number(s);
    if (!v || *v < 0) return std::nullopt;
    return *v * scale;
}

// "A-B" with A < B.
bool range(std::string_view s, std::optional<double>& a, std::optional<double>& b) {
    s = trim(s);
    // The search starts at index 1 so that a minus sign on A is not taken as the separator: "-2-5"
    // gives A = -2 and B = 5.
    const size_t dash = s.find('-', 1);
    if (dash == std::string_view::npos) return false;
    a = number(s.substr(0, dash));
    b = number(s.substr(dash + 1));
    return a && b && *a < *b;
}

bool parseStep(std::string_view text, Step& step, std::string& error) {
    text = trim(text);
    // A trailing ":DURATION", when what follows the last colon reads as one.
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        if (const auto d = duration(text.substr(colon + 1))) {
            step.duration = *d;
            text = trim(text.substr(0, colon));
        }
    }
    std::string_view verb = text, arg;
    // An '@' anywhere wins over a space. "play@0" splits at the '@', but so does "state a@b",
    // which leaves an unknown verb "state a".
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        verb = trim(text.substr(0, at));
        arg = trim(text.substr(at + 1));
    } else if (const size_t sp = text.find(' '); sp != std::string_view::npos) {
        verb = text.substr(0, sp);
        arg = trim(text.substr(sp + 1));
    }
    auto needNumber = [&](std::optional<double>& into) {
        into = number(arg);
        if (!into) error = "\"" + std::string(verb) + "\" needs a number";
        return into.has_value();
    };
    auto optionalNumber = [&](std::optional<double>& into) {
        if (arg.empty()) return true;
        return needNumber(into);
    };
    // wait / gap / stall take their length as their argument too ("wait 2s").
    auto lengthArg = [&] {
        if (arg.empty()) return true;
        const auto d = duration(arg);
        if (!d) {
            error = "\"" + std::string(verb) + "\" needs a duration";
            return false;
        }
        step.duration = *d;
        return true;
    };

    using K = Step::Kind;
    if (verb == "play") {
        step.kind = K::play;
        return optionalNumber(step.a);
    }
    if (verb == "stop") {
        step.kind = K::stop;
        return optionalNumber(step.a);
    }
    if (verb == "locate") {
        step.kind = K::locate;
        return needNumber(step.a);
    }
    if (verb == "rate" || verb == "speed") {
        step.kind = K::rate;
        return needNumber(step.a);
    }
    if (verb == "loop") {
        if (arg == "off") {
            step.kind = K::loopOff;
            return true;
        }
        step.kind = K::loop;
        // Unlike learn, a loop must also start at zero or later.
        if (range(arg, step.a, step.b) && *step.a >= 0) return true;
        error = "\"loop\" needs START-END or off";
        return false;
    }
    if (verb == "sel") {
        if (arg == "off") {
            step.kind = K::selectionOff;
            return true;
        }
        step.kind = K::selection;
        return needNumber(step.a);
    }
    if (verb == "wait" || verb == "hold") {
        step.kind = K::wait;
        return lengthArg();
    }
    if (verb == "gap") {
        step.kind = K::gap;
        return lengthArg();
    }
    if (verb == "stall") {
        step.kind = K::stall;
        return lengthArg();
    }
    if (verb == "state") {
        step.kind = K::state;
        step.text = std::string(arg);
        if (!arg.empty()) return true;
        error = "\"state\" needs a text";
        return false;
    }
    if (verb == "hello") {
        step.kind = K::hello;
        step.text = std::string(arg);  // may be empty: the application then ignores it
        return true;
    }
    if (verb == "learn") {
        step.kind = K::learn;
        // With no argument, a and b stay empty and the message carries neither bound.
        if (arg.empty() || range(arg, step.a, step.b)) return true;
        error = "\"learn\" takes START-END or nothing";
        return false;
    }
    if (verb == "learn-cancel" || verb == "show-ui" || verb == "close") {
        step.kind = verb == "close" ? K::close : verb == "show-ui" ? K::showUi : K::learnCancel;
        if (arg.empty()) return true;
        error = "\"" + std::string(verb) + "\" takes no argument";
        return false;
    }
    // The quoted text is what is left after any duration suffix was removed.
    error = "unknown step \"" + std::string(text) + "\"";
    return false;
}

}  // namespace

// Empty text, or text made only of commas, yields an empty list rather than nullopt. Parsing stops
// at the first bad step. Since commas always split steps, no argument can contain one.
std::optional<std::vector<Step>> parseScenario(std::string_view text, std::string* error) {
    std::vector<Step> steps;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view part = trim(text.substr(0, comma));
        if (!part.empty()) {
            Step step;
            std::string why;
            if (!parseStep(part, step, why)) {
                if (error) *error = why;
                return std::nullopt;
            }
            steps.push_back(std::move(step));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return steps;
}

// length_ is fixed here; steps are never added later.
ScenarioPlayer::ScenarioPlayer(std::vector<Step> steps) : steps_(std::move(steps)) {
    for (const auto& s : steps_) length_ += s.duration;
}

// Example "play@0:10s,stop" with advanceTo(12): play applies at 0 and the next start becomes 10.
// Then run(10) moves time_ to 10 before stop applies, and run(12) changes nothing because playback
// has stopped. Zero-duration steps all apply at the same instant, in order. After close, no later
// step applies.
std::vector<std::string> ScenarioPlayer::advanceTo(double t) {
    std::vector<std::string> out;
    t = std::max(t, now_);
    while (next_ < steps_.size() && nextStart_ <= t && !closeRequested_) {
        run(nextStart_);
        apply(steps_[next_], nextStart_, out);
        nextStart_ += steps_[next_].duration;
        ++next_;
    }
    run(t);
    return out;
}

void ScenarioPlayer::run(double to) {
    // Only forward moves count, which also keeps now_ from ever decreasing.
    if (to <= now_) return;
    if (playing_) {
        // stalled is the part of [now_, to] that lies before stallUntil_. Example: now_ 1,
        // stallUntil_ 2.5, to 3 gives 1.5 stalled, so time_ moves by 0.5 × rate_.
        const double stalled = std::clamp(stallUntil_, now_, to) - now_;
        time_ += (to - now_ - stalled) * rate_;
        const bool passedEnd = rate_ > 0 && time_ >= loopEnd_;
        const bool passedStart = rate_ < 0 && time_ < loopStart_;  // playing backwards
        // A wrap happens only when time crosses the loop boundary in the direction of play. fmod
        // handles jumps of several cycles.
        if (looping_ && loopEnd_ > loopStart_ && (passedEnd || passedStart)) {
            const double span = loopEnd_ - loopStart_;
            double into = std::fmod(time_ - loopStart_, span);
            // fmod keeps the sign of its first argument. Playing backwards through loop 10-12 to
            // 9.5 gives -0.5, then 1.5, so time_ becomes 11.5. Forwards, 12.5 gives 10.5.
            if (into < 0) into += span;
            time_ = loopStart_ + into;
        }
        // Reverse play without a loop halts at 0, while playing_ stays true.
        time_ = std::max(time_, 0.0);
    }
    now_ = to;
}

void ScenarioPlayer::apply(const Step& step, double at, std::vector<std::string>& out) {
    using K = Step::Kind;
    switch (step.kind) {
        case K::play:
            if (step.a) time_ = *step.a;
            playing_ = true;
            break;
        case K::stop:
            playing_ = false;
            if (step.a) time_ = *step.a;
            break;
        case K::locate:
            // The parser always fills a for locate, rate and selection, and both a and b for loop,
            // so these dereferences hold.
            time_ = *step.a;
            break;
        case K::rate:
            rate_ = *step.a;
            break;
        case K::loop:
            looping_ = true;
            loopStart_ = *step.a;
            loopEnd_ = *step.b;
            // The play head jumps to the loop start only when it lies outside [start, end).
            if (time_ < loopStart_ || time_ >= loopEnd_) time_ = loopStart_;
            break;
        case K::loopOff:
            looping_ = false;
            break;
        case K::selection:
            selection_ = *step.a;
            break;
        case K::selectionOff:
            selection_.reset();
            break;
        case K::wait:
            break;
        case K::gap:
            // The gap is measured from the step's scheduled start, not from now_. ticksMuted stays
            // true until now_ reaches its end.
            gapUntil_ = at + step.duration;
            break;
        case K::stall:
            stallUntil_ = at + step.duration;
            break;
        case K::state:
            out.push_back(stateMessage(step.text));
            break;
        case K::hello:
            out.push_back(helloMessage(step.text));
            break;
        case K::learn:
            out.push_back(learnOfflineMessage(step.a, step.b));
            break;
        case K::learnCancel:
            out.push_back(learnCancelMessage());
            break;
        case K::showUi:
            out.push_back(showUiMessage());
            break;
        case K::close:
            closeRequested_ = true;
            break;
    }
}

Tick ScenarioPlayer::tick() const {
    return Tick{.time = time_,
                .playing = playing_,
                .rate = rate_,
                .looping = looping_,
                .selection = selection_};
}

}  // namespace brontel::tools::pluginsim
