// brontel-plugin-sim: stands in for the companion plug-in inside Pro Tools. It connects to the
// application's socket, introduces itself, shares a waveform and plays a transport scenario as
// "pos" ticks, and prints every line the application sends. See tools/README.md.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/plugin-sim/envelope.h"
#include "tools/plugin-sim/scenario.h"
#include "tools/plugin-sim/sim_messages.h"

namespace sim = brontel::tools::pluginsim;
using Clock = std::chrono::steady_clock;

namespace {

// Exit statuses, as listed at the end of kUsage; main also maps --help to kExitOk.
constexpr int kExitOk = 0;
constexpr int kExitConnect = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoWelcome = 3;
constexpr int kExitClosedByApp = 4;
// Used as the --duration inf value, so the tick loop runs until an interrupt or the connection
// closing.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Printed by --help; the option names here have to match the branches in parseOptions.
constexpr char kUsage[] = R"(Usage: brontel-plugin-sim [options]

Stands in for the Brontel companion plug-in: connects to the application's socket, waits for
its welcome, sends hello / state / lite_settings / cache, then plays a transport scenario as
"pos" ticks. Every line the application sends is printed to stdout as it arrives; a
"clear_waveform" is answered with "waveform_cleared".

Connection
  --socket PATH            the socket (default: $HOME/Library/Application Support/Brontel/lite_ipc.sock)
  --connect-timeout S      keep trying to connect for S seconds (default 0: one attempt)
  --welcome-timeout S      give up when no welcome came within S seconds (default 5)
  --exit-after-welcome     exit as soon as the welcome has come, sending nothing

What is sent after the welcome, in this order
  --track NAME             "hello" with this track name (default "Dialogue"; "" sends an empty one)
  --no-hello               send no "hello"
  --state TEXT             a "state" message
  --lite-settings K=V,...  a "lite_settings" message; keys r g b a pr pg pb pa bgop outline gain
                           look phratio, the ones not given at the application's defaults
  --cache-wav FILE         a "cache" message: the file's envelope, per column the largest
                           absolute sample over all channels
  --cache-generated S      a "cache" message: S seconds of a made-up dialogue envelope
  --cache-rate N           columns per second of the cache (default 100)
  --cache-start S          media time of the first column (default 0)
  --send-line JSON         a line sent as it is (repeatable, sent in order)

Transport
  --scenario STEPS         comma-separated steps, each "VERB[ ARG|@ARG][:DURATION]", e.g.
                           "play@0:10s,stop:1s,locate 30,rate 0.5,play:4s,loop 10-12:6s,stop"
                           verbs: play [T], stop [T], locate T, rate R, loop A-B, loop off,
                           sel T, sel off, wait, gap, stall, state TEXT, hello NAME,
                           learn [A-B], learn-cancel, show-ui, close
                           (durations: 10s, 250ms or plain seconds)
  --tick-hz HZ             "pos" ticks per second (default 20; 0 sends none)
  --jitter-ms MS           each tick leaves up to MS milliseconds late, uniformly (default 0)
  --seed N                 seed of the jitter and of the generated envelope (default 1)
  --duration S|inf         how long the transport runs (default: the scenario's length; the last
                           state is held until then)
  --linger S               after the run, stay connected S seconds, sending nothing, printing
                           what comes (default 0)

Output
  stdout                   each line received, as received, flushed at once
  --verbose                each line sent, on stderr, prefixed with "> "

Exit status: 0 done (also after SIGINT/SIGTERM), 1 could not connect, 2 bad options,
3 no welcome (refused or timed out), 4 the application closed the connection first.
)";

// The parsed command line; the defaults here are the ones kUsage documents.
struct Options {
    std::string socket;
    double connectTimeout = 0;
    double welcomeTimeout = 5;
    bool exitAfterWelcome = false;
    // Present by default so that a hello is sent. --no-hello resets it and --track sets it again,
    // so the later of the two wins.
    std::optional<std::string> track = std::string("Dialogue");
    std::optional<std::string> state;
    std::optional<sim::LiteValues> lite;
    std::optional<std::string> cacheWav;
    // Cannot be combined with cacheWav; parseOptions checks this after the loop.
    std::optional<double> cacheGenerated;
    double cacheRate = 100;
    double cacheStart = 0;
    std::vector<std::string> sendLines;
    std::vector<sim::Step> scenario;
    double tickHz = 20;
    double jitterMs = 0;
    uint32_t seed = 1;
    // Unset means the scenario's own length; kForever means no end.
    std::optional<double> duration;
    double linger = 0;
    bool verbose = false;
};

// Set only by onSignal. The connect, service and tick loops test it, and a poll interrupted by the
// signal returns EINTR, so the loops see it promptly.
volatile sig_atomic_t gInterrupted = 0;
void onSignal(int) {
    gInterrupted = 1;
}

// Accepts only a whole string in from_chars' plain format, so leading spaces, a leading '+' and
// trailing text are rejected. "inf" and "nan" do parse, which is why callers also test isfinite.
std::optional<double> parseNumber(std::string_view s) {
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "brontel-plugin-sim: %s\n(see --help)\n", message.c_str());
    return kExitUsage;
}

// An unset or empty HOME falls back to the root directory.
std::string defaultSocketPath() {
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") +
           "/Library/Application Support/Brontel/lite_ipc.sock";
}

// 0 when the options are usable, else the exit status to leave with.
int parseOptions(int argc, char** argv, Options& o) {
    // The default is set first so that a later --socket overrides it.
    o.socket = defaultSocketPath();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // A "--name=value" argument carries its value inline. Otherwise value() takes the next
        // argument and advances i past it, so a value that looks like an option is still consumed
        // as a value.
        if (const size_t eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return std::string(*inlineValue);
            if (i + 1 >= args.size()) return std::nullopt;
            return std::string(args[++i]);
        };
        auto needValue = [&](std::string& into) {
            auto v = value();
            if (!v) return false;
            into = *v;
            return true;
        };
        // Rejects a missing value, text that is not a whole number, non-finite numbers and values
        // under min.
        auto needNumber = [&](double& into, double min) {
            auto v = value();
            auto n = v ? parseNumber(*v) : std::nullopt;
            if (!n || !std::isfinite(*n) || *n < min) return false;
            into = *n;
            return true;
        };
        std::string text;
        double number = 0;
        bool ok = true;
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            // Returning -1 stops parsing; main turns it into exit status 0.
            return -1;
        } else if (name == "--socket") {
            ok = needValue(o.socket);
        } else if (name == "--connect-timeout") {
            ok = needNumber(o.connectTimeout, 0);
        } else if (name == "--welcome-timeout") {
            ok = needNumber(o.welcomeTimeout, 0);
        } else if (name == "--exit-after-welcome") {
            o.exitAfterWelcome = true;
        } else if (name == "--track") {
            ok = needValue(text);
            o.track = text;
        } else if (name == "--no-hello") {
            o.track.reset();
        } else if (name == "--state") {
            ok = needValue(text);
            o.state = text;
        } else if (name == "--lite-settings") {
            std::string error;
            ok = needValue(text);
            if (ok) o.lite = sim::parseLiteSettings(text, &error);
            // parseLiteSettings supplies its own message, so this returns before the generic error
            // below.
            if (ok && !o.lite) return usageError(error);
        } else if (name == "--cache-wav") {
            ok = needValue(text);
            o.cacheWav = text;
        } else if (name == "--cache-generated") {
            ok = needNumber(number, 0);
            o.cacheGenerated = number;
        } else if (name == "--cache-rate") {
            // The 1e-9 minimum keeps the rate strictly positive, since wavEnvelope divides the
            // sample rate by it.
            ok = needNumber(o.cacheRate, 1e-9);
        } else if (name == "--cache-start") {
            ok = needNumber(o.cacheStart, 0);
        } else if (name == "--send-line") {
            ok = needValue(text);
            o.sendLines.push_back(text);
        } else if (name == "--scenario") {
            std::string error;
            ok = needValue(text);
            auto steps = ok ? sim::parseScenario(text, &error) : std::nullopt;
            if (ok && !steps) return usageError("scenario: " + error);
            // Repeated --scenario options append their steps in order.
            if (steps) o.scenario.insert(o.scenario.end(), steps->begin(), steps->end());
        } else if (name == "--tick-hz") {
            ok = needNumber(o.tickHz, 0);
        } else if (name == "--jitter-ms") {
            ok = needNumber(o.jitterMs, 0);
        } else if (name == "--seed") {
            // The upper bound keeps the value within uint32_t before the cast; for example,
            // 4294967296 is refused.
            ok = needNumber(number, 0) && number <= 4294967295.0;
            o.seed = static_cast<uint32_t>(number);
        } else if (name == "--duration") {
            auto v = value();
            // The literal "inf" is matched before number parsing; anything else must be a finite,
            // non-negative number.
            if (v && *v == "inf") {
                o.duration = kForever;
            } else {
                auto n = v ? parseNumber(*v) : std::nullopt;
                ok = n && std::isfinite(*n) && *n >= 0;
                if (ok) o.duration = *n;
            }
        } else if (name == "--linger") {
            ok = needNumber(o.linger, 0);
        } else if (name == "--verbose") {
            o.verbose = true;
        } else {
            return usageError("unknown option " + std::string(name));
        }
        // Every branch that reads a value reports a missing or bad one here, with the option's
        // name.
        if (!ok) return usageError("bad or missing value for " + std::string(name));
    }
    // Checked after all arguments, so the order of the two options does not matter.
    if (o.cacheWav && o.cacheGenerated)
        return usageError("--cache-wav and --cache-generated both given");
    return 0;
}

// Owns one Unix stream socket. connect opens it, send writes whole lines, and serviceUntil reads,
// prints and answers incoming lines until a deadline. closed_ latches once the peer is gone or a
// write fails; from then on send refuses and the loops stop.
class Connection {
  public:
    // With `stopAtWelcome`, nothing after the welcome is read or printed.
    Connection(bool verbose, bool stopAtWelcome)
        : verbose_(verbose), stopAtWelcome_(stopAtWelcome) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connect(const std::string& path, double patienceSeconds) {
        // With a patience of 0 the deadline has already passed after the first failure, so exactly
        // one attempt is made; otherwise attempts repeat every 20 ms.
        const auto deadline = Clock::now() + std::chrono::duration<double>(patienceSeconds);
        for (;;) {
            // A fresh socket is made for each attempt, because the one whose connect failed is
            // closed before retrying.
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) return false;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // Paths longer than sun_path minus one byte are cut, and the zeroed struct keeps the
            // copy terminated.
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (Clock::now() >= deadline || gInterrupted) {
                std::fprintf(stderr, "brontel-plugin-sim: cannot connect to %s: %s\n", path.c_str(),
                             std::strerror(err));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool send(const std::string& line) {
        if (closed_) return false;
        if (verbose_) {
            // Lines over 200 bytes are echoed cut to 200 with an ellipsis; the full line is still
            // sent.
            const bool longLine = line.size() > 200;
            std::fprintf(stderr, "> %s%s\n", longLine ? line.substr(0, 200).c_str() : line.c_str(),
                         longLine ? "…" : "");
        }
        std::string bytes = line + "\n";
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
            // Partial sends loop until every byte is out, and EINTR retries.
            const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes written, or any error other than EINTR, marks the connection closed.
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    // Prints what arrives until `until`; answers "clear_waveform". Returns false once the
    // application has closed the connection.
    bool serviceUntil(Clock::time_point until) {
        while (!closed_ && !gInterrupted && !(stopAtWelcome_ && welcomed_)) {
            // Rounding up keeps the wait from being cut short: a truncated remainder of 0 ms would
            // take the timeout branch and end the loop before the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A deadline already past gives a zero timeout, so input that is already waiting is
            // still drained before the loop ends.
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) {
                if (!readAvailable()) closed_ = true;
            } else if (left.count() <= 0) {
                break;
            }
        }
        return !closed_;
    }

    bool welcomed() const { return welcomed_; }
    bool closed() const { return closed_; }

  private:
    // Does one read of up to 64 KiB per readiness; end of file or an error returns false. Complete
    // lines are printed and flushed one at a time, and an unterminated tail stays in pending_ for
    // the next read.
    bool readAvailable() {
        char buf[65536];
        ssize_t n;
        do {
            n = ::read(fd_, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1) {
            const std::string line = pending_.substr(start, lf - start);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            const auto type = sim::messageType(line);
            // With stopAtWelcome, the rest of the buffer is dropped, including later lines from
            // the same read, so nothing after the welcome is printed.
            if (type == "welcome") {
                welcomed_ = true;
                if (stopAtWelcome_) {
                    pending_.clear();
                    return true;
                }
            }
            // The reply is sent from inside the read path. If it fails, send marks the connection
            // closed and serviceUntil then stops.
            if (type == "clear_waveform") send(sim::waveformClearedMessage());
        }
        pending_.erase(0, start);
        return true;
    }

    int fd_ = -1;
    bool verbose_;
    bool stopAtWelcome_;
    bool closed_ = false;
    bool welcomed_ = false;
    std::string pending_;
};

// Runs the session in order: connect, wait for the welcome, send the opening lines, play the
// scenario on a tick grid, optionally linger, then pick the exit status.
int run(const Options& o) {
    Connection conn(o.verbose, o.exitAfterWelcome);
    if (!conn.connect(o.socket, o.connectTimeout)) return kExitConnect;

    const Clock::time_point welcomeDeadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(o.welcomeTimeout));
    // The wait is cut into 50 ms slices because serviceUntil returns early on a welcome only when
    // stopping at it. The slices let this loop notice the welcome within 50 ms.
    while (!conn.welcomed() && !gInterrupted && Clock::now() < welcomeDeadline) {
        const Clock::time_point soon = Clock::now() + std::chrono::milliseconds(50);
        if (!conn.serviceUntil(std::min(welcomeDeadline, soon))) break;
    }
    // An interrupt during the wait is a normal exit, not a missing welcome.
    if (gInterrupted) return kExitOk;
    if (!conn.welcomed()) {
        std::fprintf(stderr, "brontel-plugin-sim: %s\n",
                     conn.closed() ? "the application closed the connection without a welcome"
                                   : "no welcome in time");
        return kExitNoWelcome;
    }
    if (o.exitAfterWelcome) return kExitOk;

    // The handshake, in a fixed order.
    std::vector<std::string> opening;
    if (o.track) opening.push_back(sim::helloMessage(*o.track));
    if (o.state) opening.push_back(sim::stateMessage(*o.state));
    if (o.lite) opening.push_back(sim::liteSettingsMessage(*o.lite));
    if (o.cacheWav) {
        std::string error;
        auto columns = sim::wavEnvelope(*o.cacheWav, o.cacheRate, &error);
        if (!columns) {
            std::fprintf(stderr, "brontel-plugin-sim: %s\n", error.c_str());
            // An unreadable file ends the run with the usage status, even though the connection is
            // already open.
            return kExitUsage;
        }
        opening.push_back(sim::cacheMessage(*columns, o.cacheRate, o.cacheStart));
    } else if (o.cacheGenerated) {
        const auto columns = sim::generatedEnvelope(*o.cacheGenerated, o.cacheRate, o.seed);
        opening.push_back(sim::cacheMessage(columns, o.cacheRate, o.cacheStart));
    }
    // The raw --send-line lines follow the generated messages, in the order given.
    opening.insert(opening.end(), o.sendLines.begin(), o.sendLines.end());
    for (const auto& line : opening) {
        // Sending stops at the first failure; the tick loop below then sees closed() and ends.
        if (!conn.send(line)) break;
    }

    // Ticks follow a fixed grid of nominal instants; each leaves up to the jitter late, but the
    // time it carries is that of its nominal instant, as a plug-in stamps it on its own clock.
    sim::ScenarioPlayer player(o.scenario);
    // For example, at 20 Hz with runFor 1 s, k runs from 0 to 20, so 21 grid instants are played,
    // the last exactly at runFor.
    const double runFor = o.duration ? *o.duration : player.length();
    std::mt19937 rng(o.seed);
    // Drawn only when ticks are sent and jitterMs is positive.
    std::uniform_real_distribution<double> jitter(0.0, o.jitterMs / 1000.0);
    const auto start = Clock::now();
    auto at = [&](double seconds) {
        return start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    // Without ticks the scenario still runs on a grid of the default rate, so that its messages
    // go out when their time comes.
    const bool sendTicks = o.tickHz > 0;
    const double gridHz = sendTicks ? o.tickHz : 20.0;
    for (uint64_t k = 0; !gInterrupted && !conn.closed(); ++k) {
        const double nominal = static_cast<double>(k) / gridHz;
        if (nominal > runFor) break;
        // The scenario is advanced to the nominal time before the wait, and its messages go out
        // after the wait, ahead of that instant's pos tick.
        const auto said = player.advanceTo(nominal);
        const double leave = nominal + (sendTicks && o.jitterMs > 0 ? jitter(rng) : 0.0);
        // Incoming lines are printed while waiting; a closed connection ends the run.
        if (!conn.serviceUntil(at(leave))) break;
        for (const auto& line : said) conn.send(line);
        // A close step ends the run before its tick and also skips the linger below.
        if (player.closeRequested()) break;
        // Muted instants still advance k, so ticks resume on the same nominal grid.
        if (sendTicks && !player.ticksMuted()) conn.send(sim::posMessage(player.tick()));
    }
    // Lingering only follows a run that ended by time, not one ended by an interrupt, a closure or
    // a close step.
    if (!gInterrupted && !conn.closed() && !player.closeRequested() && o.linger > 0) {
        conn.serviceUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(o.linger)));
    }
    // A closure after an interrupt counts as a normal exit. closed_ is also set by a failed send,
    // which lands here as well.
    if (conn.closed() && !gInterrupted) {
        std::fprintf(stderr, "brontel-plugin-sim: the application closed the connection\n");
        return kExitClosedByApp;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parseOptions(argc, argv, options); status != 0) {
        // parseOptions returns -1 after --help, which is a successful exit.
        return status < 0 ? kExitOk : status;
    }
    // Without SA_RESTART, a signal interrupts a blocking poll or read with EINTR, and the loops
    // then recheck gInterrupted.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Beyond MSG_NOSIGNAL on the socket, this makes writes to a closed stdout pipe fail instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    return run(options);
}
