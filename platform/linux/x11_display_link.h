#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace brontel::platform {

// A per-refresh callback on its own thread, with the host time (CLOCK_MONOTONIC ns) at which the
// next frame will be scanned out.
class DisplayLink {
  public:
    using Callback = std::function<void(uint64_t targetNs)>;
    virtual ~DisplayLink() = default;
    // Starts calling `callback` on the link's thread. False when the link cannot run.
    virtual bool start(Callback callback) = 0;
    // Returns once the thread has ended: no callback runs after it.
    virtual void stop() = 0;
    // "X Present" or "minuterie RandR".
    virtual std::string_view kind() const = 0;
    // The refresh period the link runs at, as far as it knows; 0 when unknown.
    virtual double nominalPeriodNs() const = 0;
};

// X Present's MSC notifications for `window` on the X display `displayName` (null: $DISPLAY);
// without the Present extension, a timer thread at the refresh rate RandR gives for the screen
// (60 Hz when it gives none). Null when there is no X display at all.
std::unique_ptr<DisplayLink> makeX11DisplayLink(uint32_t window, const char* displayName = nullptr,
                                                bool allowPresent = true);

}  // namespace brontel::platform
