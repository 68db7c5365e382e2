#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/main_queue.h"

namespace brontel::base {

// Keeps one subscription alive; destroying or resetting it stops every later delivery, including
// deliveries already posted to the main queue.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            alive_ = std::move(other.alive_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel() {
        if (alive_) alive_->store(false);
        alive_.reset();
    }

private:
    std::shared_ptr<std::atomic<bool>> alive_;
};

struct SubscribeOptions {
    // The value current at subscription time is not delivered.
    bool skipCurrent = false;
    // A value equal to the previous one (the current value at subscription time included) is not
    // delivered.
    bool removeDuplicates = false;
    // When set, each delivery is posted to this queue instead of running inside `set`: one post
    // per change, in order, carrying the value of that change.
    MainQueue* deliverLaterOn = nullptr;
};

// A value with subscribers. Used on the main thread only. `set` stores the value first, then
// delivers it to the subscribers in the order they subscribed.
template <class T>
class Published {
public:
    using Handler = std::function<void(const T&)>;

    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // A handler may subscribe or cancel while we deliver: iterate over a snapshot.
        auto subs = subs_;
        for (auto& sub : subs) deliver(*sub, value_);
        prune();
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription subscribe(Handler handler, SubscribeOptions options = {}) {
        auto sub = std::make_shared<Sub>();
        sub->handler = std::move(handler);
        sub->options = options;
        sub->alive = std::make_shared<std::atomic<bool>>(true);
        Subscription token(sub->alive);
        if (options.removeDuplicates) sub->last = value_;
        if (!options.skipCurrent) {
            if (options.deliverLaterOn) {
                post(*sub, value_);
            } else {
                sub->handler(value_);
            }
        }
        subs_.push_back(std::move(sub));
        return token;
    }

private:
    struct Sub {
        Handler handler;
        SubscribeOptions options;
        std::shared_ptr<std::atomic<bool>> alive;
        std::optional<T> last;
    };

    static void post(Sub& sub, const T& value) {
        sub.options.deliverLaterOn->post(
            [alive = sub.alive, handler = sub.handler, value]() {
                if (alive->load()) handler(value);
            });
    }

    static void deliver(Sub& sub, const T& value) {
        if (!sub.alive->load()) return;
        if (sub.options.removeDuplicates) {
            if (sub.last && *sub.last == value) return;
            sub.last = value;
        }
        if (sub.options.deliverLaterOn) {
            post(sub, value);
        } else {
            sub.handler(value);
        }
    }

    void prune() {
        subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                                   [](const auto& s) { return !s->alive->load(); }),
                    subs_.end());
    }

    T value_{};
    std::vector<std::shared_ptr<Sub>> subs_;
};

}  // namespace brontel::base
