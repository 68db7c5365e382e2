// The session watch. Once the plug-in's socket has closed, nobody tells us whether the Pro Tools
// session is still the one the learned waveform and the look belong to, so we look: the window
// titles at a cadence that slows down, PTSL when the titles say nothing, a safety net when nothing
// answers, and an immediate verdict when Pro Tools quits or the plug-in comes back.

#include "model/session_watch.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "base/format.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace {

using Sighting = session::ProToolsSessionProbe::Sighting;
using Kind = Sighting::Kind;
using support::DiagnosticLog;

// (seconds since the watch began, tick interval), latest row first: a session that stays open
// for long costs one cheap look every 30 s.
struct CadenceRow {
    double fromSeconds;
    double intervalSeconds;
};
constexpr CadenceRow kWatchCadence[] = {{30.0, 30.0}, {5.0, 2.0}, {0.0, 0.5}};

// A closed session is believed only when the same source says so twice in a row.
constexpr int kStrikesToClose = 2;
// Past the first ticks a mute window list is no news.
constexpr int kLoggedMuteTicks = 3;

base::Duration seconds(double s) {
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(s));
}

std::string inGuillemets(const std::string& name) {
    return "« " + name + " »";
}

Sighting sightWith(const SessionWatchServices* services) {
    if (!services || !services->sight) return Sighting::unavailable();
    return services->sight();
}

bool proToolsRunningWith(const SessionWatchServices* services) {
    return services && services->proToolsRunning && services->proToolsRunning();
}

}  // namespace

SessionWatchServices makeSessionWatchServices(
    std::shared_ptr<const session::ProToolsSessionProbe> probe,
    std::shared_ptr<const session::RunningApplications> applications) {
    SessionWatchServices services;
    services.sight = [probe] { return probe->sight(); };
    services.sightViaPTSL = [probe](std::function<void(Sighting)> reply) {
        probe->sightViaPTSL(std::move(reply));
    };
    services.proToolsRunning = [applications] {
        return !applications->runningApplications(session::kProToolsBundleIdentifier).empty();
    };
    return services;
}

void WaveformViewModel::setSessionWatchServices(SessionWatchServices services) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    sessionWatchServices_ = std::make_shared<const SessionWatchServices>(std::move(services));
}

void WaveformViewModel::sessionWatchSocketClosed() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (proToolsRunningWith(sessionWatchServices_.get())) {
        beginSessionWatch();
        return;
    }
    endSessionWatch();
    DiagnosticLog::mark("FIN DE SESSION (Pro Tools déjà absent)");
    ++sessionTeardowns_;
    resetToSimulation();
}

void WaveformViewModel::sessionWatchPluginReconnected() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (!sessionWatchActive) return;
    const Sighting seen = sightWith(sessionWatchServices_.get());
    if (seen.kind == Kind::session && sessionNameAtDisconnect &&
        seen.name != *sessionNameAtDisconnect) {
        endSessionWatchAndTearDown("reconnexion depuis " + inGuillemets(seen.name) + ", pas " +
                                   inGuillemets(*sessionNameAtDisconnect));
        return;
    }
    // Only a name seen at the close and seen again proves the plug-in is back in the session the
    // learned state belongs to; a name adopted after a blind close proves nothing.
    const bool sameSession = seen.kind == Kind::session && sessionNameAtDisconnect &&
                             !sessionNameAdopted_ && seen.name == *sessionNameAtDisconnect;
    // Same session, or nobody can tell: what was learned stays on screen.
    endSessionWatch();
    learnedStateMatchesPlugin = sameSession;
    DiagnosticLog::mark("RECONNEXION pendant la veille : état conservé (waveform apprise, look)");
}

void WaveformViewModel::beginSessionWatch() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    endSessionWatch();
    sessionWatchActive = true;
    ++sessionWatchSerial_;
    observeProToolsTermination();

    const Sighting seen = sightWith(sessionWatchServices_.get());
    switch (seen.kind) {
        case Kind::unavailable:
            DiagnosticLog::mark(base::sprintf("VEILLE : sonde indisponible — filet de %d s",
                                              kSessionTeardownFallbackSeconds));
            sessionWatchBlindAtClose_ = true;
            armSessionTeardownFallback();
            break;
        case Kind::session:
            sessionNameAtDisconnect = seen.name;
            DiagnosticLog::mark("VEILLE : " + inGuillemets(seen.name) +
                                " toujours ouverte — état conservé tant qu'elle l'est");
            break;
        case Kind::noSession:
            sessionMissingStrikes = 1;
            DiagnosticLog::mark(
                "VEILLE : plus de fenêtre de session — confirmation au prochain sondage");
            break;
    }

    sessionWatchStarted = env_.hostClock.nowNs();
    sessionWatchInterval = 0.0;
    applyWatchCadence();
}

void WaveformViewModel::applyWatchCadence() {
    const double elapsed =
        static_cast<double>(env_.hostClock.nowNs() - sessionWatchStarted) / 1'000'000'000.0;
    double interval = kWatchCadence[std::size(kWatchCadence) - 1].intervalSeconds;
    for (const auto& row : kWatchCadence) {
        if (elapsed >= row.fromSeconds) {
            interval = row.intervalSeconds;
            break;
        }
    }
    if (interval == sessionWatchInterval) return;
    sessionWatchInterval = interval;
    sessionWatchTimer.reset();
    sessionWatchTimer = env_.mainQueue.repeat(
        seconds(interval),
        base::weakly(shared_from_this(), [](WaveformViewModel& vm) { vm.sessionWatchTick(); }));
}

void WaveformViewModel::sessionWatchTick() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (!sessionWatchActive) return;
    // Without a notice of terminated applications, this poll is how we learn that Pro Tools quit.
    if (!proToolsRunningWith(sessionWatchServices_.get())) {
        endSessionWatchAndTearDown("Pro Tools s'est terminé");
        return;
    }

    ++sessionWatchTicks;
    applyWatchCadence();

    const Sighting seen = sightWith(sessionWatchServices_.get());
    // The close was not seen (the host was busy unloading the plug-in): the first window seen
    // since is the session as it stood at the close, not one that opened after it.
    const bool firstSightingAfterBlindClose = std::exchange(
        sessionWatchBlindAtClose_, sessionWatchBlindAtClose_ && seen.kind == Kind::unavailable);
    switch (seen.kind) {
        case Kind::session:
            if (!sessionNameAtDisconnect && firstSightingAfterBlindClose) {
                sessionNameAtDisconnect = seen.name;
                sessionNameAdopted_ = true;
                sessionMissingStrikes = 0;
                sessionTeardownFallbackTask.reset();
                DiagnosticLog::mark("VEILLE : " + inGuillemets(seen.name) +
                                    " toujours ouverte — état conservé tant qu'elle l'est");
            } else if (!sessionNameAtDisconnect) {
                endSessionWatchAndTearDown("la session " + inGuillemets(seen.name) +
                                           " s'est ouverte");
            } else if (seen.name != *sessionNameAtDisconnect) {
                endSessionWatchAndTearDown(inGuillemets(seen.name) + " a remplacé " +
                                           inGuillemets(*sessionNameAtDisconnect));
            } else {
                sessionMissingStrikes = 0;
                // Seeing the session is a verdict: the net is for when there is none.
                sessionTeardownFallbackTask.reset();
            }
            return;
        case Kind::noSession:
            if (++sessionMissingStrikes >= kStrikesToClose)
                endSessionWatchAndTearDown("session fermée");
            return;
        case Kind::unavailable:
            if (sessionWatchTicks < kLoggedMuteTicks) {
                DiagnosticLog::mark(base::sprintf(
                    "VEILLE tick %d : accessibilité muette, appel PTSL", sessionWatchTicks));
            }
            armSessionTeardownFallback();
            askPTSLForSession();
            return;
    }
}

void WaveformViewModel::askPTSLForSession() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (ptslProbeInFlight) {
        DiagnosticLog::mark("PTSL : sondage déjà en vol, tick ignoré");
        return;
    }
    if (!sessionWatchActive) return;
    ptslProbeInFlight = true;

    const uint64_t startedNs = env_.hostClock.nowNs();
    const uint64_t serial = sessionWatchSerial_;
    base::MainQueue& queue = env_.mainQueue;
    // A second reply would clear the in-flight flag of a later query; only the first counts.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto reply = [weak = weak_from_this(), &queue, startedNs, serial, answered](Sighting seen) {
        if (answered->exchange(true) || weak.expired()) return;
        queue.post([weak, startedNs, serial, seen = std::move(seen)] {
            auto self = weak.lock();
            if (!self) return;
            WaveformViewModel& vm = *self;
            vm.ptslProbeInFlight = false;
            // An answer to a query of an earlier watch says nothing about this one.
            if (!vm.sessionWatchActive || serial != vm.sessionWatchSerial_) {
                DiagnosticLog::mark("PTSL : réponse arrivée après la fin de la veille, ignorée");
                return;
            }
            const double took =
                static_cast<double>(vm.env_.hostClock.nowNs() - startedNs) / 1'000'000'000.0;
            DiagnosticLog::mark("PTSL : verdict " + session::toString(seen) + " en " +
                                base::sprintf("%.2f", took) + " s");
            switch (seen.kind) {
                case Kind::session:
                    vm.ptslMissingStrikes = 0;
                    vm.sessionTeardownFallbackTask.reset();
                    return;
                case Kind::noSession:
                    if (++vm.ptslMissingStrikes >= kStrikesToClose)
                        vm.endSessionWatchAndTearDown("PTSL : aucune session ouverte");
                    return;
                case Kind::unavailable:
                    return;  // the safety net decides
            }
        });
    };

    const SessionWatchServices* services = sessionWatchServices_.get();
    if (services && services->sightViaPTSL) {
        services->sightViaPTSL(std::move(reply));
    } else {
        reply(Sighting::unavailable());
    }
}

void WaveformViewModel::armSessionTeardownFallback() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (sessionTeardownFallbackTask) return;
    sessionTeardownFallbackTask = env_.mainQueue.postAfter(
        std::chrono::seconds(kSessionTeardownFallbackSeconds),
        base::weakly(shared_from_this(), [](WaveformViewModel& vm) {
            if (!vm.sessionTeardownFallbackTask) return;  // cancelled meanwhile
            DiagnosticLog::mark(base::sprintf("FILET : %d s sans verdict de sonde",
                                              kSessionTeardownFallbackSeconds));
            vm.endSessionWatchAndTearDown("aucune reconnexion pendant le filet");
        }));
}

void WaveformViewModel::endSessionWatch() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    sessionWatchActive = false;
    sessionWatchTimer.reset();
    sessionTeardownFallbackTask.reset();
    sessionMissingStrikes = 0;
    ptslMissingStrikes = 0;
    sessionWatchTicks = 0;
    sessionWatchInterval = 0.0;
    sessionNameAtDisconnect.reset();
    sessionWatchBlindAtClose_ = false;
    sessionNameAdopted_ = false;
    // ptslProbeInFlight stays: the query still running clears it when it answers.
}

void WaveformViewModel::endSessionWatchAndTearDown(const std::string& reason) {
    endSessionWatch();
    DiagnosticLog::mark("FIN DE SESSION (" + reason + ")");
    ++sessionTeardowns_;
    resetToSimulation();
}

void WaveformViewModel::observeProToolsTermination() {
    // Registered once, by the first watch, and kept for the rest of the run.
    if (proToolsTerminationObserver) return;
    const SessionWatchServices* services = sessionWatchServices_.get();
    if (!services || !services->observeTerminations) return;
    base::MainQueue& queue = env_.mainQueue;
    proToolsTerminationObserver = services->observeTerminations(
        [weak = weak_from_this(), &queue](const std::string& bundleIdentifier) {
            queue.post([weak, bundleIdentifier] {
                if (auto self = weak.lock()) self->handleApplicationTerminated(bundleIdentifier);
            });
        });
}

void WaveformViewModel::handleApplicationTerminated(const std::string& bundleIdentifier) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (bundleIdentifier != session::kProToolsBundleIdentifier || !sessionWatchActive) return;
    endSessionWatchAndTearDown("Pro Tools s'est terminé");
}

}  // namespace brontel::model
