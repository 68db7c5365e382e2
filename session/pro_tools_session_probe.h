#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/main_queue.h"
#include "base/queue_gate.h"
#include "learn/ptsl_runner.h"
#include "session/running_applications.h"
#include "session/window_titles.h"

namespace brontel::session {

inline constexpr std::string_view kProToolsBundleIdentifier = "com.avid.ProTools";

// Tells whether a Pro Tools session is open: quickly from the titles of Pro Tools' windows, or
// slowly by asking Pro Tools through the PTSL helper. Keeps no state of its own.
class ProToolsSessionProbe {
  public:
    struct Sighting {
        enum class Kind { session, unavailable, noSession };
        Kind kind = Kind::unavailable;
        std::string name;  // the session's name (may be empty); only for `session`

        static Sighting session(std::string name) { return {Kind::session, std::move(name)}; }
        static Sighting unavailable() { return {Kind::unavailable, {}}; }
        static Sighting noSession() { return {Kind::noSession, {}}; }
        bool operator==(const Sighting& other) const {
            return kind == other.kind && (kind != Kind::session || name == other.name);
        }
    };

    struct Services {
        const RunningApplications* applications = nullptr;
        const WindowTitles* windows = nullptr;
        base::MainQueue* mainQueue = nullptr;  // where the PTSL answers are delivered
        // The way back to it for the query threads, which may outlive the queue: an owner that
        // closes it before the queue goes gets later answers dropped. By default, a gate nobody
        // closes.
        std::shared_ptr<base::QueueGate> gate;
        // Where the helper is looked for; by default findPtslScript("ptsl_learn") on every query.
        std::function<std::optional<learn::PtslExecutable>()> findHelper;
        // How the queries wait for the helper; by default the real clock.
        std::shared_ptr<learn::QueryWaitClock> waitClock;
    };

    explicit ProToolsSessionProbe(Services services);

    // From the window titles; synchronous, main thread.
    Sighting sight() const;
    // Ask Pro Tools whether a session is open (up to 12 s). The helper runs on a worker thread;
    // `done` runs later on the main queue, never inside the call.
    void sightViaPTSL(std::function<void(Sighting)> done) const;
    // Read "Insertion Follows Playback" (up to 6 s); empty when unknown. Delivered like above.
    void insertionFollowsPlaybackViaPTSL(std::function<void(std::optional<bool>)> done) const;

    // The rules, apart from the platform.
    static Sighting sightingFromTitles(const std::vector<std::optional<std::string>>& titles);
    static Sighting sightingFromSessionAnswer(const std::optional<nlohmann::json>& answer);
    static std::optional<bool> insertionFollowsPlaybackFromAnswer(
        const std::optional<nlohmann::json>& answer);

  private:
    template <class T>
    void query(std::string_view argument, base::Duration limit,
               T (*interpret)(const std::optional<nlohmann::json>&),
               std::function<void(T)> done) const;

    Services services_;
};

// As diagnostic lines write it: session("Reel 3"), unavailable, noSession.
std::string toString(const ProToolsSessionProbe::Sighting& sighting);

}  // namespace brontel::session
