#pragma once

#include <QColorDialog>
#include <QObject>
#include <QPointer>

#include "base/published.h"
#include "model/view_model_types.h"

class QWidget;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::ui {

// The free colour choice: a non-modal colour dialog without opacity that follows the view model's
// activeColorTarget. It opens beside the settings panel, writes every colour it shows (made
// opaque) to the target's setting at once, and clears the target when it closes.
class ColorEditor final : public QObject {
    Q_OBJECT
  public:
    ColorEditor(model::WaveformViewModel& vm, QWidget* settingsPanel);
    ~ColorEditor() override;

    QColorDialog* dialog() const { return dialog_; }
    // Beside the settings panel again (it moved or resized).
    void reposition();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyTarget(const std::optional<model::ColorTarget>& target);
    void open(model::ColorTarget target);
    void close();
    void colorPicked(const QColor& c);

    model::WaveformViewModel& vm_;
    QPointer<QWidget> settingsPanel_;
    // Owned by the settings window (it stays above it); gone with it.
    QPointer<QColorDialog> dialog_;
    // Set while the editor itself moves the dialog, so its signals are not taken for the user's.
    bool applying_ = false;
    base::Subscription targetSubscription_;
};

}  // namespace brontel::ui
