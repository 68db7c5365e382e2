/*
 * In-memory key-value store; every access takes the one mutex, so calls from different threads do
 * not interleave.
 */
#include "base/preferences.h"

#include <algorithm>

namespace brontel::base {

std::optional<PreferenceValue> InMemoryPreferences::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    // Returns a copy held in the optional, unaffected by later changes to the store.
    return it->second;
}

void InMemoryPreferences::setValue(std::string_view key, PreferenceValue value) {
    std::lock_guard lock(mutex_);
    // Overwrites any value already under the key.
    values_[std::string(key)] = std::move(value);
}

void InMemoryPreferences::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key does nothing.
    values_.erase(std::string(key));
}

std::vector<std::string> InMemoryPreferences::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& [k, v] : values_) out.push_back(k);
    // Sorted, so callers get a fixed order whatever the container's own.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace brontel::base
