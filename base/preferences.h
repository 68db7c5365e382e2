#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/clock.h"

namespace brontel::base {

// A stored value of a type the program never writes (a mixed array, a dictionary…).
struct ForeignValue {
    bool operator==(const ForeignValue&) const = default;
};

// One stored preference value. The stored type is kept: a key written as a double and read as a
// Boolean is "of the wrong type", not false.
using PreferenceValue =
    std::variant<bool, double, std::string, std::vector<double>, WallTime, ForeignValue>;

enum class LookupStatus { present, missing, wrongType };

template <class T>
struct Lookup {
    LookupStatus status = LookupStatus::missing;
    std::optional<T> value;

    bool present() const { return status == LookupStatus::present; }
    bool missing() const { return status == LookupStatus::missing; }
    bool wrongType() const { return status == LookupStatus::wrongType; }
    T valueOr(T fallback) const { return value ? *value : std::move(fallback); }
};

// The user's preference store. Implementations are thread-safe: the diagnostic log reads it from
// several threads.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, PreferenceValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    virtual std::vector<std::string> keys() const = 0;

    Lookup<bool> getBool(std::string_view key) const { return get<bool>(key); }
    Lookup<double> getDouble(std::string_view key) const { return get<double>(key); }
    Lookup<std::string> getString(std::string_view key) const { return get<std::string>(key); }
    Lookup<std::vector<double>> getDoubles(std::string_view key) const {
        return get<std::vector<double>>(key);
    }
    Lookup<WallTime> getDate(std::string_view key) const { return get<WallTime>(key); }

    // The flag reads the hot paths make: absent or not a Boolean counts as `fallback`.
    bool boolOr(std::string_view key, bool fallback) const {
        return getBool(key).valueOr(fallback);
    }

    void setBool(std::string_view key, bool v) { setValue(key, v); }
    void setDouble(std::string_view key, double v) { setValue(key, v); }
    void setString(std::string_view key, std::string v) { setValue(key, std::move(v)); }
    void setDoubles(std::string_view key, std::vector<double> v) { setValue(key, std::move(v)); }
    void setDate(std::string_view key, WallTime v) { setValue(key, v); }

    bool contains(std::string_view key) const { return value(key).has_value(); }

private:
    template <class T>
    Lookup<T> get(std::string_view key) const {
        auto stored = value(key);
        if (!stored) return {LookupStatus::missing, std::nullopt};
        if (auto* v = std::get_if<T>(&*stored)) return {LookupStatus::present, std::move(*v)};
        return {LookupStatus::wrongType, std::nullopt};
    }
};

// A store kept in memory only, for tests and for runs that must not touch the user's settings.
class InMemoryPreferences final : public Preferences {
public:
    std::optional<PreferenceValue> value(std::string_view key) const override;
    void setValue(std::string_view key, PreferenceValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PreferenceValue> values_;
};

}  // namespace brontel::base
