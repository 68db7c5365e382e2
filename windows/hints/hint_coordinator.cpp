/*
 * Keeps at most one hover bubble in the application. Each HoverHint adds itself to the
 * coordinator's hints_ list when built and removes itself when destroyed. Its pointer events
 * publish an ActiveHint either at once or after kShowDelay, through a main-queue task. The
 * coordinator records when a bubble last went away, so a hint entered within kQuickFollowWindow
 * skips the delay. Before publishing, present clears every other hint's isShowing_ flag, so the
 * flags agree with the single published value.
 */
#include "windows/hints/hint_coordinator.h"

#include <algorithm>

namespace brontel::windows {

void HintCoordinator::present(ActiveHint hint) {
    active.set(std::move(hint));
}

void HintCoordinator::hide(uint64_t owner) {
    // Another control may have taken the bubble since, so its hint is left alone. The hide time is
    // still recorded, which starts the quick-follow window either way.
    if (active.get() && active.get()->owner == owner) active.set(std::nullopt);
    lastHiddenAtNs_ = clock_.nowNs();
}

void HintCoordinator::dismissAll() {
    active.set(std::nullopt);
    lastHiddenAtNs_ = clock_.nowNs();
    for (HoverHint* hint : std::vector<HoverHint*>(hints_)) hint->drop();
}

bool HintCoordinator::hiddenRecently() const {
    if (!lastHiddenAtNs_) return false;
    const auto since = std::chrono::nanoseconds(clock_.nowNs() - *lastHiddenAtNs_);
    return since < kQuickFollowWindow;
}

HoverHint::HoverHint(HintCoordinator& coordinator, uint64_t layer, std::string text)
    : coordinator_(coordinator),
      layer_(layer),
      owner_(coordinator.makeIdentifier()),
      text_(std::move(text)) {
    coordinator_.hints_.push_back(this);
}

HoverHint::~HoverHint() {
    pendingTask_.cancel();
    if (isShowing_) coordinator_.hide(owner_);
    std::erase(coordinator_.hints_, this);
}

void HoverHint::setText(std::string text) {
    text_ = std::move(text);
    if (isShowing_) present();
}

void HoverHint::pointerEntered(base::Rect anchor) {
    anchor_ = anchor;
    pendingTask_.cancel();
    if (coordinator_.hiddenRecently()) {
        present();
        return;
    }
    pendingTask_ = coordinator_.mainQueue_.postAfter(HintCoordinator::kShowDelay, [this] {
        // The handle is cleared before presenting so that isPending reports false once the delayed
        // task has run.
        pendingTask_ = {};
        present();
    });
}

void HoverHint::pointerLeft() {
    pendingTask_.cancel();
    isShowing_ = false;
    coordinator_.hide(owner_);
}

void HoverHint::clicked() {
    pendingTask_.cancel();
    isShowing_ = false;
    coordinator_.dismissAll();
}

void HoverHint::present() {
    // Whoever showed before loses its bubble: only one in the application.
    for (HoverHint* other : coordinator_.hints_) {
        if (other != this) other->isShowing_ = false;
    }
    isShowing_ = true;
    coordinator_.present({owner_, layer_, text_, anchor_});
}

void HoverHint::drop() {
    pendingTask_.cancel();
    isShowing_ = false;
}

}  // namespace brontel::windows
