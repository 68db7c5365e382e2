#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/clock.h"
#include "base/main_queue.h"

namespace brontel::base {

// A main queue whose time moves only when a test says so. Its host and wall clocks move with it,
// so every timing rule can be checked in virtual time without sleeping.
class ManualMainQueue final : public MainQueue {
public:
    // Host time starts well above 0, since 0 means "no time" for the program.
    explicit ManualMainQueue(uint64_t startHostNs = 1'000'000'000ull,
                             WallTime startWall = WallTime{std::chrono::seconds(1'800'000'000)});

    void post(Task task) override;
    TimerHandle postAfter(Duration delay, Task task) override;
    TimerHandle repeat(Duration interval, Task task) override;
    // The thread that made the queue (or the last one to call `adopt`) counts as main.
    bool isMainThread() const override;
    void adoptCurrentThread();

    // Runs everything due now, including work those tasks post for now.
    void runUntilIdle();
    // Moves time forward by `d`, running due work in time order; the clocks show each task's
    // due time while it runs. Ends with the clocks at now + d.
    void advance(Duration d);
    void advanceTo(uint64_t hostNs);

    uint64_t nowNs() const;
    size_t pendingCount() const;

    const HostClock& hostClock() const { return host_; }
    const WallClock& wallClock() const { return wall_; }

private:
    struct Item {
        Task task;
        std::shared_ptr<TimerState> state;  // null for plain posts
        Duration interval{0};               // > 0 for repeating work
    };
    using Key = std::tuple<uint64_t, uint64_t>;  // due time, sequence
    bool runNextDue(uint64_t limitNs);
    void schedule(uint64_t dueNs, Item item);

    class VirtualHost final : public HostClock {
    public:
        explicit VirtualHost(const ManualMainQueue& q) : q_(q) {}
        uint64_t nowNs() const override { return q_.nowNs(); }

    private:
        const ManualMainQueue& q_;
    };
    class VirtualWall final : public WallClock {
    public:
        explicit VirtualWall(const ManualMainQueue& q) : q_(q) {}
        WallTime now() const override;

    private:
        const ManualMainQueue& q_;
    };

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    uint64_t seq_ = 0;
    uint64_t now_;
    uint64_t startHost_;
    WallTime startWall_;
    std::thread::id mainThread_;
    VirtualHost host_{*this};
    VirtualWall wall_{*this};
};

}  // namespace brontel::base
