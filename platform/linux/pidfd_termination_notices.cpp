/*
 * Watches the processes of the given applications through one pidfd each and reports each ended
 * process's identifier to the handler. observe fills in the default opener, checks that a pidfd
 * can be opened on the calling process, then starts a Watcher. The Watcher's first rescan runs on
 * the caller's thread, and a background thread then polls every pidfd together with an eventfd
 * used to stop it. Identifiers of ended processes collect in ended_ and are handed to the handler
 * at the top of each pass and after each poll. The returned shared_ptr<void> owns the Watcher,
 * whose destruction stops and joins the thread.
 */
#include "platform/linux/pidfd_termination_notices.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <tuple>
#include <utility>

namespace brontel::platform {

namespace {

// Goes through syscall directly; where the headers lack SYS_pidfd_open it fails with ENOSYS, so
// available() returns false and observe() returns null.
int systemPidfdOpen(int processId) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, processId, 0));
#else
    (void)processId;
    errno = ENOSYS;
    return -1;
#endif
}

class Watcher {
  public:
    Watcher(std::shared_ptr<const session::RunningApplications> apps,
            PidfdTerminationNotices::Handler handler, PidfdTerminationNotices::Options options)
        : apps_(std::move(apps)), handler_(std::move(handler)), options_(std::move(options)) {}

    // The eventfd write makes poll report slot 0, so run returns; the pidfds are closed only after
    // the join, since the thread reads watched_ until it exits.
    ~Watcher() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (const auto& [key, fd] : watched_) ::close(fd);
        if (stop_ >= 0) ::close(stop_);
    }

    // Call once: the rescan here fills watched_ and ended_ on the caller's thread, and only
    // afterwards does the thread take them over.
    bool start() {
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) return false;
        // The processes running now are held before the caller goes on, so a quit right after
        // registering is not missed.
        rescan();
        thread_ = std::thread([this] { run(); });
        return true;
    }

  private:
    // Ordered by process id, then identifier, so one pid listed under two identifiers is held
    // twice, each with its own pidfd and its own notice.
    struct Key {
        std::string bundleIdentifier;
        int processId;
        bool operator<(const Key& o) const {
            return std::tie(processId, bundleIdentifier) <
                   std::tie(o.processId, o.bundleIdentifier);
        }
    };

    void rescan() {
        for (const auto& identifier : options_.bundleIdentifiers) {
            for (const auto& app : apps_->runningApplications(identifier)) {
                const Key key{identifier, app.processId};
                // An already held (identifier, pid) pair keeps its pidfd, so a process is opened
                // only once while it lives.
                if (watched_.count(key)) continue;
                const int fd = options_.openPidfd(app.processId);
                if (fd >= 0) {
                    watched_.emplace(key, fd);
                } else if (errno == ESRCH) {
                    ended_.push_back(identifier);  // gone between the list and the open
                }
                // Any other failure: the caller's poll will notice this one.
            }
        }
        if (options_.afterRescan) options_.afterRescan();
    }

    // std::exchange empties ended_ before any handler runs, so each collected identifier is
    // announced exactly once.
    void announceEnded() {
        for (const auto& identifier : std::exchange(ended_, {})) handler_(identifier);
    }

    // Each pass rebuilds the poll list: slot 0 is the stop eventfd and slot i belongs to owners[i
    // - 1]. For example, with pids 100 and 200 watched, a readable slot 2 erases pid 200's entry
    // and announces its identifier, while pid 100 stays held. The rescanMs timeout bounds how late
    // a newly launched process is picked up.
    void run() {
        for (;;) {
            announceEnded();
            std::vector<pollfd> fds;
            std::vector<std::map<Key, int>::iterator> owners;
            fds.push_back({stop_, POLLIN, 0});
            for (auto it = watched_.begin(); it != watched_.end(); ++it) {
                fds.push_back({it->second, POLLIN, 0});
                owners.push_back(it);
            }
            const int ready = ::poll(fds.data(), fds.size(), options_.rescanMs);
            // Any poll failure other than an interruption ends the thread, and no further notices
            // follow.
            if (ready < 0 && errno != EINTR) return;
            // A stop request wins over pidfds that became readable in the same pass; those ends
            // are not announced.
            if (fds[0].revents) return;
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                ::close(owners[i - 1]->second);
                ended_.push_back(owners[i - 1]->first.bundleIdentifier);
                // Erasing a std::map element invalidates only that iterator, so the remaining
                // owners stay usable.
                watched_.erase(owners[i - 1]);
            }
            announceEnded();
            // The ended pid is no longer listed by apps_, so rescan does not reopen it, but it
            // does pick up any new process of that identifier.
            rescan();
        }
    }

    std::shared_ptr<const session::RunningApplications> apps_;
    PidfdTerminationNotices::Handler handler_;
    PidfdTerminationNotices::Options options_;
    int stop_ = -1;
    std::map<Key, int> watched_;  // touched by the thread only, once started
    std::vector<std::string> ended_;
    std::thread thread_;
};

}  // namespace

// Opens a pidfd on this very process, which is certainly alive, and closes it again at once.
bool PidfdTerminationNotices::available(const OpenPidfd& openPidfd) {
    const int fd = openPidfd ? openPidfd(static_cast<int>(::getpid()))
                             : systemPidfdOpen(static_cast<int>(::getpid()));
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Returns null when apps or handler is empty, when pidfds do not work, or when the eventfd cannot
// be made; otherwise the Watcher itself is the registration.
std::shared_ptr<void> PidfdTerminationNotices::observe(
    std::shared_ptr<const session::RunningApplications> apps, Handler handler, Options options) {
    if (!options.openPidfd) options.openPidfd = systemPidfdOpen;
    if (!apps || !handler || !available(options.openPidfd)) return nullptr;
    auto watcher =
        std::make_shared<Watcher>(std::move(apps), std::move(handler), std::move(options));
    if (!watcher->start()) return nullptr;
    return watcher;
}

}  // namespace brontel::platform
