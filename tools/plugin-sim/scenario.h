#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The transport a plug-in reports, and the scripted changes the stand-in plays through it.
namespace brontel::tools::pluginsim {

struct Step {
    enum class Kind {
        play,          // [T]: play, from T when given
        stop,          // [T]: stop, then move to T when given
        locate,        // T
        rate,          // R: playback speed
        loop,          // A-B: loop between A and B while playing
        loopOff,       // "loop off"
        selection,     // T: the timeline selection starts at T
        selectionOff,  // "sel off"
        wait,          // nothing changes
        gap,           // no ticks at all for the step's duration (the transport runs on)
        stall,         // ticks go on but the time stands still for the step's duration
        state,         // TEXT: a "state" message
        hello,         // NAME: a "hello" message (the track was renamed)
        learn,         // [A-B]: a "learn_offline" request
        learnCancel,   // a "learn_cancel" request
        showUi,        // a "show_ui" request
        close,         // closes the connection at once
    };
    Kind kind = Kind::wait;
    std::optional<double> a;  // the step's first number (time, rate, loop or learn start)
    std::optional<double> b;  // the loop or learn end
    std::string text;         // state or track name
    double duration = 0;      // seconds this step lasts before the next one starts
};

// "play@0:10s,stop:1s,locate 30,rate 0.5,loop 10-12:6s" — see tools/README.md. nullopt with
// `error` set when the text does not parse.
std::optional<std::vector<Step>> parseScenario(std::string_view text, std::string* error);

// What one "pos" tick says.
struct Tick {
    double time = 0;
    bool playing = false;
    double rate = 1.0;
    bool looping = false;
    std::optional<double> selection;
};

// Plays the steps in virtual time (seconds since the start of the run).
class ScenarioPlayer {
  public:
    explicit ScenarioPlayer(std::vector<Step> steps);

    // Moves to `t` (never backwards), applying each step when its start comes, and returns the
    // messages those steps send, in order.
    std::vector<std::string> advanceTo(double t);

    Tick tick() const;
    bool ticksMuted() const { return gapUntil_ > now_; }
    bool closeRequested() const { return closeRequested_; }
    // The sum of the steps' durations: when the last step has run its course.
    double length() const { return length_; }

  private:
    void apply(const Step& step, double at, std::vector<std::string>& out);
    void run(double to);  // moves the transport from now_ to `to` with no step in between

    std::vector<Step> steps_;
    size_t next_ = 0;
    double nextStart_ = 0;
    double length_ = 0;
    double now_ = 0;

    double time_ = 0;
    bool playing_ = false;
    double rate_ = 1.0;
    bool looping_ = false;
    double loopStart_ = 0, loopEnd_ = 0;
    std::optional<double> selection_;
    double gapUntil_ = 0;
    double stallUntil_ = 0;
    bool closeRequested_ = false;
};

}  // namespace brontel::tools::pluginsim
