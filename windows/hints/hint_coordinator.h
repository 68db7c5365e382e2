#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/main_queue.h"
#include "base/published.h"

namespace brontel::windows {

// One hover-hint bubble at most in the whole application. Controls ask through their HoverHint;
// the window whose layer matches `active` draws the bubble. Main thread only.
class HintCoordinator {
  public:
    struct ActiveHint {
        uint64_t owner = 0;
        uint64_t layer = 0;
        std::string text;
        // The control's rectangle in its layer's coordinates (y downwards).
        base::Rect anchor;
        friend bool operator==(const ActiveHint&, const ActiveHint&) = default;
    };

    static constexpr auto kShowDelay = std::chrono::milliseconds(350);
    // Within this time of a hide, the next hint shows at once: the user goes from control to
    // control.
    static constexpr auto kQuickFollowWindow = std::chrono::milliseconds(1200);

    HintCoordinator(base::MainQueue& mainQueue, const base::HostClock& clock)
        : mainQueue_(mainQueue), clock_(clock) {}

    base::Published<std::optional<ActiveHint>> active{std::nullopt};

    void present(ActiveHint hint);
    // Clears the hint only if it still belongs to `owner`.
    void hide(uint64_t owner);
    // A hinted control was clicked: no bubble anywhere, and no pending one either.
    void dismissAll();
    bool hiddenRecently() const;

    // Fresh identifiers for controls and layers.
    uint64_t makeIdentifier() { return ++lastIdentifier_; }

  private:
    friend class HoverHint;
    base::MainQueue& mainQueue_;
    const base::HostClock& clock_;
    std::optional<uint64_t> lastHiddenAtNs_;
    uint64_t lastIdentifier_ = 0;
    std::vector<class HoverHint*> hints_;
};

// The hint of one control.
class HoverHint {
  public:
    HoverHint(HintCoordinator& coordinator, uint64_t layer, std::string text);
    ~HoverHint();
    HoverHint(const HoverHint&) = delete;
    HoverHint& operator=(const HoverHint&) = delete;

    void setText(std::string text);
    const std::string& text() const { return text_; }
    uint64_t owner() const { return owner_; }
    bool isShowing() const { return isShowing_; }
    bool isPending() const { return pendingTask_.active(); }

    // The pointer entered the control, whose rectangle in its layer is `anchor`.
    void pointerEntered(base::Rect anchor);
    // The pointer left, or the control went away.
    void pointerLeft();
    // A click on the control puts every hint away.
    void clicked();

  private:
    friend class HintCoordinator;
    void present();
    void drop();

    HintCoordinator& coordinator_;
    uint64_t layer_;
    uint64_t owner_;
    std::string text_;
    base::Rect anchor_;
    bool isShowing_ = false;
    base::TimerHandle pendingTask_;
};

}  // namespace brontel::windows
