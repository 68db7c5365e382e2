/*
 * Answers whether a Pro Tools session is open, either synchronously from the titles of Pro Tools'
 * windows or asynchronously by running the PTSL helper with a time limit and reading its JSON
 * answer. Static rule functions turn titles or answers into a Sighting or an optional preference,
 * while sight() and the two PTSL calls only gather their input. Every PTSL result reaches `done`
 * through a post. With no helper found, it goes straight to the main queue. Otherwise a detached
 * worker thread posts it through the gate, so the callback never runs inside the call.
 */
#include "session/pro_tools_session_probe.h"

#include <cassert>
#include <thread>

namespace brontel::session {

namespace {

constexpr std::string_view kEditPrefix = "Edit: ";
constexpr std::string_view kMixPrefix = "Mix: ";

// True only for a present boolean true; a missing key, a non-boolean value or false all read as
// false.
bool trueBool(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Empty for a missing or non-boolean value, so a malformed answer stays distinct from an explicit
// false.
std::optional<bool> boolField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

ProToolsSessionProbe::ProToolsSessionProbe(Services services) : services_(std::move(services)) {
    // Only the main queue is required; each default below fills in only an absent service, so
    // callers can supply any of them.
    assert(services_.mainQueue && "the PTSL answers need a main queue");
    if (!services_.findHelper) {
        services_.findHelper = [] { return learn::findPtslScript(learn::kPtslHelperName); };
    }
    if (!services_.waitClock) services_.waitClock = std::make_shared<learn::SystemQueryWaitClock>();
    if (!services_.gate) services_.gate = std::make_shared<base::QueueGate>(services_.mainQueue);
}

ProToolsSessionProbe::Sighting ProToolsSessionProbe::sightingFromTitles(
    const std::vector<std::optional<std::string>>& titles) {
    // The first title starting with "Edit: " or "Mix: " decides, and its remainder is the session
    // name; null titles are skipped. For example, "Mix: Reel 3" gives session("Reel 3"), and no
    // matching title gives noSession.
    for (const auto& title : titles) {
        if (!title) continue;
        const std::string_view t = *title;
        if (t.starts_with(kEditPrefix))
            return Sighting::session(std::string(t.substr(kEditPrefix.size())));
        if (t.starts_with(kMixPrefix))
            return Sighting::session(std::string(t.substr(kMixPrefix.size())));
    }
    return Sighting::noSession();
}

ProToolsSessionProbe::Sighting ProToolsSessionProbe::sight() const {
    // A missing platform service, an untrusted window-title service, no running Pro Tools or
    // unreadable titles all read as unavailable, not as no session.
    if (!services_.applications || !services_.windows) return Sighting::unavailable();
    if (!services_.windows->isTrusted()) return Sighting::unavailable();
    const auto apps = services_.applications->runningApplications(kProToolsBundleIdentifier);
    if (apps.empty()) return Sighting::unavailable();
    // Only the first listed application, the earliest launched, is examined.
    const auto titles = services_.windows->windowTitles(apps.front().processId);
    if (!titles) return Sighting::unavailable();
    return sightingFromTitles(*titles);
}

ProToolsSessionProbe::Sighting ProToolsSessionProbe::sightingFromSessionAnswer(
    const std::optional<nlohmann::json>& answer) {
    // Only a present boolean `open` decides; an unreachable helper or a malformed answer is
    // unavailable. A session found this way has an empty name, since the answer carries none.
    if (!answer || !trueBool(*answer, "reachable")) return Sighting::unavailable();
    const auto open = boolField(*answer, "open");
    if (!open) return Sighting::unavailable();
    return *open ? Sighting::session({}) : Sighting::noSession();
}

std::optional<bool> ProToolsSessionProbe::insertionFollowsPlaybackFromAnswer(
    const std::optional<nlohmann::json>& answer) {
    // Unknown when the helper was unreachable; otherwise the boolean insertion_follows_playback,
    // empty if it is absent or not boolean.
    if (!answer || !trueBool(*answer, "reachable")) return std::nullopt;
    return boolField(*answer, "insertion_follows_playback");
}

template <class T>
void ProToolsSessionProbe::query(std::string_view argument, base::Duration limit,
                                 T (*interpret)(const std::optional<nlohmann::json>&),
                                 std::function<void(T)> done) const {
    base::MainQueue* queue = services_.mainQueue;
    auto helper = services_.findHelper();
    if (!helper) {
        // Even without a helper, the reading of no answer is posted rather than called, so
        // delivery stays asynchronous.
        queue->post([done = std::move(done), interpret] { done(interpret(std::nullopt)); });
        return;
    }
    // A detached worker: the wait may last the whole limit and must never hold the main thread.
    std::thread([gate = services_.gate, helper = std::move(helper),
                 argument = std::string(argument), limit, clock = services_.waitClock, interpret,
                 done = std::move(done)]() mutable {
        // The interpretation also runs on the worker, so only the finished T is moved into the
        // posted task. The gate and clock are shared pointers captured by value, which keeps them
        // alive for the thread's whole run.
        T answer = interpret(learn::runPtslQuery(helper, argument, limit, *clock));
        gate->post([done = std::move(done), answer = std::move(answer)] { done(answer); });
    }).detach();
}

void ProToolsSessionProbe::sightViaPTSL(std::function<void(Sighting)> done) const {
    query<Sighting>(learn::kSessionOpenArgument, learn::kSessionQueryTimeLimit,
                    &sightingFromSessionAnswer, std::move(done));
}

void ProToolsSessionProbe::insertionFollowsPlaybackViaPTSL(
    std::function<void(std::optional<bool>)> done) const {
    query<std::optional<bool>>(learn::kEditModeOptionsArgument, learn::kPreferenceQueryTimeLimit,
                               &insertionFollowsPlaybackFromAnswer, std::move(done));
}

std::string toString(const ProToolsSessionProbe::Sighting& sighting) {
    switch (sighting.kind) {
        case ProToolsSessionProbe::Sighting::Kind::session:
            return "session(\"" + sighting.name + "\")";
        case ProToolsSessionProbe::Sighting::Kind::unavailable:
            return "unavailable";
        case ProToolsSessionProbe::Sighting::Kind::noSession:
            return "noSession";
    }
    // Reached only if kind holds a value outside the three enumerators.
    return "unavailable";
}

}  // namespace brontel::session
