#pragma once

#include <chrono>
#include <cstdint>

namespace brontel::base {

// Monotonic host time in nanoseconds; 0 means "none" throughout the program.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual uint64_t nowNs() const = 0;
};

using WallTime = std::chrono::system_clock::time_point;

// Calendar time, used only where a date or a time of day is shown.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

class SystemHostClock final : public HostClock {
public:
    uint64_t nowNs() const override;
    static const SystemHostClock& instance();
};

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    static const SystemWallClock& instance();
};

}  // namespace brontel::base
