#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "base/published.h"
#include "windows/hints/hint_coordinator.h"

class QPainter;

namespace brontel::windows {

// Draws the one hover-hint bubble `active` in a container `containerSize` wide and tall (layer
// coordinates, y downwards), as every Brontel window shows it.
void paintHintBubble(QPainter& p, const HintCoordinator::ActiveHint& active, QSize containerSize);

// The hover hints of an ordinary window's controls through the application's one coordinator:
// every widget of `host` with a tool tip gets a hint of that text (read when the pointer enters,
// so a changing tip follows), Qt's own tool tips are kept quiet, and the bubble is drawn on a
// click-through layer over the window.
class HintLayer final : public QWidget {
  public:
    HintLayer(QWidget& host, HintCoordinator& coordinator);
    ~HintLayer() override;

    uint64_t layer() const { return layer_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

  private:
    void watch(QWidget* widget);
    HoverHint* hintFor(QWidget* widget);

    HintCoordinator& coordinator_;
    uint64_t layer_;
    std::map<QObject*, std::unique_ptr<HoverHint>> hints_;
    base::Subscription activeSubscription_;
};

}  // namespace brontel::windows
