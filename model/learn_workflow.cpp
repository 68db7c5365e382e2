// The learn: bounce the plug-in's track through the PTSL helper into a private work folder, watch
// the bounce grow, and hand the finished file to the bounce reader.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "base/paths.h"
#include "learn/bounce_ingest.h"
#include "learn/bounce_wav_probe.h"
#include "learn/format_duration.h"
#include "link/installed_plugin_probe.h"
#include "link/plugin_messages.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace brontel::model {

namespace fs = std::filesystem;

// One learn, from the start of its helper to the report of its end.
struct WaveformViewModel::LearnRunContext {
    std::shared_ptr<learn::LearnHelperRun> process;
    fs::path folder;
    // The start given with the request, when both bounds were.
    std::optional<double> givenStart;
    // The plug-in's line as it was when the learn started: the helper's bounds go back to the
    // plug-in that asked.
    std::function<void(const std::string&)> forward;
    bool cancelled = false;
    // Session teardowns counted when the learn started.
    uint64_t teardownsAtStart = 0;
};

// ---- Small pieces ----

std::string makeUuidString() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t r = device();
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

bool LearnHelperPort::post(base::Task task) {
    std::lock_guard lock(mutex_);
    if (!queue_) return false;
    queue_->post(std::move(task));
    return true;
}

void LearnHelperPort::setRunningHelper(std::weak_ptr<learn::LearnHelperRun> run) {
    std::lock_guard lock(mutex_);
    running_ = std::move(run);
}

void LearnHelperPort::close() {
    std::shared_ptr<learn::LearnHelperRun> running;
    {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
        running = running_.lock();
        running_.reset();
    }
    if (running) running->terminate();
}

namespace {

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The unusable folder last logged, so that the same one is logged once; process-wide.
std::mutex gUnusableMutex;
std::optional<std::string> gLoggedUnusableFolder;

double secondsSince(const std::optional<base::WallTime>& since, base::WallTime now) {
    if (!since) return 0.0;
    return std::chrono::duration<double>(now - *since).count();
}

}  // namespace

const std::shared_ptr<LearnHelperPort>& WaveformViewModel::learnPort() {
    if (!learnPortOwner_) learnPortOwner_ = std::make_unique<LearnHelperPortOwner>(env_.mainQueue);
    return learnPortOwner_->port();
}

// ---- Entry and start ----

void WaveformViewModel::triggerOfflineLearn(std::optional<double> startSeconds,
                                            std::optional<double> endSeconds) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    // One learn at a time.
    if (learnProcess) return;
    if (!pluginConnected()) {
        auto note = link::InstalledPluginProbe::learnFailureNote();
        learnSummary = LearnSummary{false, note ? *note : std::string(kLearnLostPluginReason)};
        return;
    }
    if (pluginTrackName().empty()) {
        learnSummary = LearnSummary{false, std::string(kLearnNoTrackReason)};
        return;
    }
    // Pro Tools may refuse a second bounce while the cancelled one is still winding down: wait
    // for its helper to end, within a limit.
    if (learnRun_ && learnRun_->cancelled) {
        if (learnWaitingForCancelledHelper_) return;
        support::DiagnosticLog::mark(
            "LEARN en attente : le helper annulé n'est pas encore terminé");
        auto giveUp = env_.mainQueue.postAfter(
            kCancelledHelperWait, base::weakly(shared_from_this(), [](WaveformViewModel& vm) {
                if (!vm.learnWaitingForCancelledHelper_) return;
                vm.learnWaitingForCancelledHelper_.reset();
                const std::string reason(kLearnPreviousStillStoppingReason);
                support::DiagnosticLog::mark("LEARN refusé : " + reason);
                vm.learnSummary = LearnSummary{false, reason};
                vm.send(link::offlineErrorMessage(reason));
            }));
        learnWaitingForCancelledHelper_ = WaitingLearn{startSeconds, endSeconds, std::move(giveUp)};
        return;
    }
    startLearn(pluginTrackName(), startSeconds, endSeconds);
}

void WaveformViewModel::startLearn(const std::string& track, std::optional<double> startSeconds,
                                   std::optional<double> endSeconds) {
    learnSummary = std::nullopt;
    learnStartedAt = env_.wallClock.now();
    bounceWatchArmé = true;
    learnProgressPct = std::nullopt;
    learnBoundsSeconds.reset();

    send(link::learnStartedMessage());
    settingsVisible = false;

    const auto helper = findLearnHelper ? findLearnHelper() : std::nullopt;
    if (!helper) {
        refuseLearn(std::string(kLearnHelperMissingReason));
        return;
    }

    const bool bounded = startSeconds && endSeconds;
    const double length = bounded ? *endSeconds - *startSeconds : 0.0;
    if (auto refusal = bounceDiskSpaceRefusal(length)) {
        support::DiagnosticLog::mark("LEARN refusé : " + *refusal);
        refuseLearn(*refusal);
        return;
    }

    learnCancelRequested = false;

    auto run = std::make_shared<LearnRunContext>();
    run->folder = bounceWorkDirectory() / (std::string(kLearnFolderPrefix) + makeUuidString());
    run->givenStart = bounded ? startSeconds : std::nullopt;
    run->teardownsAtStart = sessionTeardowns_;
    run->forward = sendToPlugin;
    {
        // Private to this user: the bounce is the user's audio. A failure is left to the helper
        // to report.
        std::error_code ignored;
        fs::create_directories(run->folder.parent_path(), ignored);
        fs::create_directory(run->folder, ignored);
        ::chmod(run->folder.c_str(), 0700);
    }

    std::optional<learn::SelectionBounds> selection;
    if (bounded) selection = learn::SelectionBounds{*startSeconds, *endSeconds};
    const auto arguments =
        learn::learnArguments(run->folder / std::string(kBounceFileName), track, selection);
    if (bounded) startBounceFileWatch(run->folder, *endSeconds - *startSeconds);

    run->process = learn::LearnHelperRun::make();
    const auto port = learnPort();
    std::weak_ptr<WaveformViewModel> weak = weak_from_this();
    std::weak_ptr<LearnRunContext> weakRun = run;
    const bool started = run->process->start(
        *helper, arguments,
        [port, weak, weakRun](learn::LearnOutputEvent event) {
            port->post([weak, weakRun, event = std::move(event)]() mutable {
                auto vm = weak.lock();
                auto r = weakRun.lock();
                if (vm && r) vm->handleLearnEvent(r, std::move(event));
            });
        },
        // The end holds its run: the folder must be dealt with even after a cancel.
        [port, weak, run](learn::LearnHelperRun::End end) {
            const bool posted = port->post([weak, run, end = std::move(end)]() mutable {
                if (auto vm = weak.lock()) {
                    vm->finishLearn(run, std::move(end));
                } else {
                    removeFolder(run->folder);
                }
            });
            // The view model is gone: nobody will read this bounce.
            if (!posted) removeFolder(run->folder);
        });
    if (!started) {
        removeFolder(run->folder);
        refuseLearn(std::string(kLearnHelperDidNotStartReason));
        return;
    }
    learnRun_ = run;
    learnProcess = run->process;
    port->setRunningHelper(run->process);
}

void WaveformViewModel::refuseLearn(const std::string& reason) {
    // Nothing runs, so nothing is left to watch: the overlay goes on to the summary instead of
    // waiting for a helper that will never end.
    bounceFileWatch.reset();
    bounceWatchArmé = false;
    learnSummary = LearnSummary{false, reason};
    send(link::offlineErrorMessage(reason));
}

// ---- While the helper runs ----

void WaveformViewModel::handleLearnEvent(const std::shared_ptr<LearnRunContext>& run,
                                         learn::LearnOutputEvent event) {
    // A cancelled helper's last words are not this learn's business.
    if (!learnProcess || learnProcess != run->process) return;
    if (const auto* progress = std::get_if<learn::LearnProgress>(&event)) {
        noteBounceFraction(progress->fraction);
        return;
    }
    const auto& end = std::get<learn::LearnOfflineEnd>(event);
    if (run->forward) run->forward(end.line);
    if (end.bounds) {
        learnBoundsSeconds = LearnBounds{end.bounds->start, end.bounds->end};
        startBounceFileWatch(run->folder, end.bounds->end - end.bounds->start);
    }
}

void WaveformViewModel::cancelLearnFromPlugin() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    // A learn still waiting for the previous helper is simply not started.
    learnWaitingForCancelledHelper_.reset();
    if (!learnProcess) return;
    learnCancelRequested = true;
    if (learnRun_ && learnRun_->process == learnProcess) learnRun_->cancelled = true;
    learnProcess->terminate();
    learnProcess.reset();
}

// ---- End ----

void WaveformViewModel::finishLearn(const std::shared_ptr<LearnRunContext>& run,
                                    learn::LearnHelperRun::End end) {
    if (learnRun_ != run) {
        // A cancelled learn whose helper took its time, while another one already runs: only its
        // folder is ours to clean.
        removeFolder(run->folder);
        return;
    }
    learnRun_.reset();
    learnProcess.reset();
    bounceWatchArmé = false;
    bounceFileWatch.reset();

    const bool cancelled = run->cancelled;
    learnCancelRequested = false;
    if (cancelled) {
        removeFolder(run->folder);
        // The helper has really ended: the learn that waited for it may start.
        if (auto waiting = std::exchange(learnWaitingForCancelledHelper_, std::nullopt)) {
            triggerOfflineLearn(waiting->startSeconds, waiting->endSeconds);
        }
        return;
    }
    if (learnOutlivedItsSession(run->teardownsAtStart)) {
        removeFolder(run->folder);
        return;
    }
    // A script helper starts once its interpreter has been checked: it may fail to start only now.
    if (!end.started) {
        removeFolder(run->folder);
        refuseLearn(std::string(kLearnHelperDidNotStartReason));
        return;
    }

    if (end.status.success()) {
        learnBounceSeconds = secondsSince(learnStartedAt, env_.wallClock.now());
        learnProgressPct = 100;
        if (!skipLearnSuccessConfirmation()) learnSummary = LearnSummary{true, std::string()};
        // Where the audio was really bounced wins over where it was asked for; the selection
        // start every tick carries is better than wherever the playhead happens to be.
        double start = pluginTime;
        const char* source = "position courante";
        if (auto reported = run->process->bounds().bounds()) {
            start = reported->start;
            source = "bornes du helper";
        } else if (learnBoundsSeconds) {
            start = learnBoundsSeconds->start;
            source = "bornes du helper";
        } else if (run->givenStart) {
            start = *run->givenStart;
            source = "demande du plugin";
        } else if (lastSelectionStart) {
            start = *lastSelectionStart;
            source = "début de sélection";
        }
        support::DiagnosticLog::mark(base::sprintf("LEARN placé à %.3f s (%s)", start, source));
        ingestBounce(run->folder, start);
        return;
    }

    removeFolder(run->folder);
    const auto& errors = run->process->errors();
    const std::string reason = learn::learnFailureReason(errors, end.standardError);
    const auto raw = errors.rawLine();
    support::DiagnosticLog::mark("ptsl_learn sorti en " + std::to_string(end.status.code) + " : " +
                                 reason + " | script : " + (raw ? *raw : "(aucune ligne ✗)"));
    learnSummary = LearnSummary{false, reason};
    send(link::offlineErrorMessage(reason));
}

// ---- The bounce work folder and its volume ----

fs::path WaveformViewModel::bounceWorkDirectory(const base::Preferences& preferences) {
    const std::string chosen =
        preferences.getString(prefs::kBounceWorkDirectory).valueOr(std::string());
    std::lock_guard lock(gUnusableMutex);
    if (chosen.empty()) {
        gLoggedUnusableFolder.reset();
        return base::userTemporaryDirectory();
    }
    std::error_code ec;
    if (fs::is_directory(chosen, ec) && ::access(chosen.c_str(), W_OK) == 0) {
        gLoggedUnusableFolder.reset();
        return chosen;
    }
    if (gLoggedUnusableFolder != chosen) {
        gLoggedUnusableFolder = chosen;
        support::DiagnosticLog::mark("BOUNCE : dossier choisi inutilisable (" + chosen + "), " +
                                     "repli sur le temporaire système. Volume démonté ?");
    }
    return base::userTemporaryDirectory();
}

fs::path WaveformViewModel::bounceWorkDirectory() const {
    return bounceWorkDirectory(env_.preferences);
}

std::optional<std::string> WaveformViewModel::bounceDiskSpaceRefusal(
    double selectionSeconds) const {
    if (!bounceVolume) return std::nullopt;
    const fs::path folder = bounceWorkDirectory();
    const auto freeBytes = bounceVolume->capacity(folder).freeBytes();
    // The name is looked up only for the text.
    if (!learn::bounceDiskSpaceRefusal(selectionSeconds, freeBytes, std::nullopt)) {
        return std::nullopt;
    }
    return learn::bounceDiskSpaceRefusal(selectionSeconds, freeBytes, bounceVolume->name(folder));
}

std::optional<std::string> WaveformViewModel::bounceVolumeFreeSpaceLine() const {
    if (!bounceVolume) return std::nullopt;
    const fs::path folder = bounceWorkDirectory();
    const auto freeBytes = bounceVolume->capacity(folder).freeBytes();
    if (!freeBytes || *freeBytes < 0) return std::nullopt;
    return learn::bounceVolumeFreeSpaceLine(freeBytes, bounceVolume->name(folder));
}

// ---- Progress ----

void WaveformViewModel::startBounceFileWatch(const fs::path& directory, double seconds) {
    bounceFileWatch.reset();
    if (!bounceWatchArmé() || !(seconds > 0)) return;
    support::DiagnosticLog::mark("learn watch : démarrage, " + learn::formatDuration(seconds) +
                                 " attendues dans " + directory.filename().string());

    // The watch's one piece of state: the shape of the bounce, once a header has been seen.
    auto shape = std::make_shared<std::optional<learn::BounceWavShape>>();
    bounceFileWatch = env_.mainQueue.repeat(kBounceWatchInterval, [weak = weak_from_this(),
                                                                   directory, seconds, shape]() {
        auto vm = weak.lock();
        if (!vm) return;
        if (!vm->bounceWatchArmé()) {
            vm->bounceFileWatch.reset();
            return;
        }

        struct Listed {
            fs::path path;
            uintmax_t size = 0;
        };
        std::vector<Listed> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(directory, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc)) continue;
            const uintmax_t size = it->file_size(fileEc);
            files.push_back({it->path(), fileEc ? 0 : size});
        }
        std::sort(files.begin(), files.end(),
                  [](const Listed& a, const Listed& b) { return a.path < b.path; });

        if (support::DiagnosticLog::isEnabled()) {
            std::string line = "learn watch : " + std::to_string(files.size()) + " fichier(s) [";
            for (size_t i = 0; i < files.size(); ++i) {
                if (i) line += ' ';
                const std::string whole = files[i].path.string();
                const std::string base = directory.string();
                std::string shown;
                if (whole.size() > base.size() && whole.compare(0, base.size(), base) == 0 &&
                    whole[base.size()] == '/') {
                    shown = whole.substr(base.size());
                    shown.erase(0, shown.find_first_not_of('/'));
                } else {
                    shown = files[i].path.filename().string();
                }
                line += shown + ":" + std::to_string(files[i].size);
            }
            support::DiagnosticLog::mark(line + "]");
        }
        if (files.empty()) return;

        // Progress counts what the reader will read: the first top-level WAV, not every file
        // the host leaves in the folder.
        const auto wavs = learn::bounceWavFiles(directory);
        if (wavs.empty()) return;
        const fs::path& read = wavs.front();
        if (!*shape) {
            if (!(*shape = learn::BounceWavProbe::probe(read))) return;
        }

        double total = 0;
        for (const auto& f : files) {
            if (f.path == read) total += static_cast<double>(f.size);
        }
        const double written = total - static_cast<double>((*shape)->dataOffset);
        const double expected = seconds * static_cast<double>((*shape)->bytesPerSecond);
        if (expected > 0 && written >= 1) vm->noteBounceFraction(written / expected);
    });
}

void WaveformViewModel::noteBounceFraction(double fraction) {
    if (!learnStartedAt) return;
    if (std::isnan(fraction)) return;
    const double pct = std::round(std::clamp(fraction, 0.0, 1.0) * 100.0);
    const int current = learnProgressPct().value_or(0);
    // Never backwards within a learn, never past the end.
    const int next = std::min(100, std::max(static_cast<int>(pct), current));
    if (learnProgressPct() != next) learnProgressPct = next;
}

// ---- Reading the bounce ----

void WaveformViewModel::ingestBounce(fs::path directory, double startSeconds) {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    if (!learnIngestWorker_) {
        learnIngestWorker_ = std::make_unique<base::SerialQueue>("brontel.learn-ingest");
    }
    const auto port = learnPort();
    learnIngestWorker_->async([port, weak = weak_from_this(), directory = std::move(directory),
                               startSeconds, teardowns = sessionTeardowns_]() {
        // Deletes the folder whatever it finds.
        learn::BounceReading reading = learn::readBounce(directory);
        std::optional<std::string> message;
        // An hour of envelope is megabytes of text: written here, not on the main thread.
        if (reading.envelope) {
            message = link::storeWaveformMessage(startSeconds, *reading.envelope);
        }
        // Never lock the view model here: its last owner must not be this thread.
        port->post([weak, envelope = std::move(reading.envelope), message = std::move(message),
                    refusal = std::move(reading.refusal), startSeconds, teardowns]() mutable {
            if (auto vm = weak.lock()) {
                vm->completeIngest(std::move(envelope), std::move(message), startSeconds, teardowns,
                                   std::move(refusal));
            }
        });
    });
}

void WaveformViewModel::completeIngest(std::optional<std::vector<float>> envelope,
                                       std::optional<std::string> storeMessage, double startSeconds,
                                       uint64_t teardownsAtStart,
                                       std::optional<std::string> refusal) {
    // The session it was bounced from is gone: installed, it would be sent to the next one.
    if (learnOutlivedItsSession(teardownsAtStart)) {
        // Not a success to show: nothing was kept.
        learnSummary = std::nullopt;
        return;
    }
    if (refusal) {
        support::DiagnosticLog::mark("LEARN refusé : " + *refusal);
        learnSummary = LearnSummary{false, *refusal};
        send(link::offlineErrorMessage(*refusal));
        return;
    }
    if (!envelope) {
        learnSummary = LearnSummary{false, std::string(learn::kNoAudioDetectedReason)};
        send(link::offlineDoneMessage());
        return;
    }
    // Sent while no plug-in listens, the store is dropped: a re-send must make up for it.
    installSegment(std::move(*envelope), learn::kLearnedColumnRate, startSeconds,
                   pluginLinkOpen_ && storeMessage && sendToPlugin);
    if (storeMessage) send(*storeMessage);
    if (learnStartedAt) {
        const double total = secondsSince(learnStartedAt, env_.wallClock.now());
        learnSummary = LearnSummary{true, learn::learnedSummaryReason(total, learnBounceSeconds)};
    }
}

bool WaveformViewModel::learnOutlivedItsSession(uint64_t teardownsAtStart) const {
    if (teardownsAtStart == sessionTeardowns_) return false;
    support::DiagnosticLog::mark(
        "LEARN écarté : la session a pris fin pendant le learn, résultat jeté (rien installé ni "
        "envoyé)");
    return true;
}

void WaveformViewModel::waitForLearnIngest() {
    if (learnIngestWorker_) learnIngestWorker_->drain();
}

}  // namespace brontel::model
