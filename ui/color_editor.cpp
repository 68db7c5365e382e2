/*
 * Keeps one non-modal QColorDialog in step with the view model's activeColorTarget. A subscription
 * to the target opens the dialog for a playhead or waveform target and hides it when the target is
 * cleared. Each colour shown in the dialog is made opaque and written to that target's setting. An
 * event filter on the dialog turns a hide by the user into clearing the target. The same filter on
 * the settings window moves the dialog along with the panel. applying_ marks the editor's own
 * show, hide and colour changes, so they are not mistaken for the user's.
 */
#include "ui/color_editor.h"

#include <QColorDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "model/waveform_view_model.h"
#include "ui/core/color_swatches.h"
#include "ui/qt_geometry.h"
#include "windows/layout/window_geometry.h"

namespace brontel::ui {

namespace {
QColor toQColor(const model::Color& c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), 1.0f);
}
}  // namespace

// skipCurrent means a target already set at construction does not open the dialog. Only later
// changes do.
ColorEditor::ColorEditor(model::WaveformViewModel& vm, QWidget* settingsPanel)
    : QObject(settingsPanel), vm_(vm), settingsPanel_(settingsPanel) {
    targetSubscription_ = vm_.activeColorTarget.subscribe(
        [this](const std::optional<model::ColorTarget>& t) { applyTarget(t); },
        {.skipCurrent = true});
}

// The subscription is cancelled first, so no target change can reach a half-destroyed editor.
// applying_ is set before deletion, so a Hide event sent while deleting the dialog does not clear
// the view model's target.
ColorEditor::~ColorEditor() {
    targetSubscription_.cancel();
    if (dialog_) {
        applying_ = true;
        delete dialog_.data();
    }
}

void ColorEditor::applyTarget(const std::optional<model::ColorTarget>& target) {
    if (target)
        open(*target);
    else
        close();
}

void ColorEditor::open(model::ColorTarget target) {
    // The dialog is made lazily and reused. QPointer turns null if the owning window deletes it,
    // and the next open then builds a new one.
    if (!dialog_) {
        // A top-level tool window of its own: the settings panel is its owner, not its container.
        dialog_ = new QColorDialog(settingsPanel_ ? settingsPanel_->window() : nullptr);
        dialog_->setWindowFlag(Qt::Tool, true);
        dialog_->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
        dialog_->setModal(false);
        dialog_->setWindowTitle(QStringLiteral("Colors"));
        dialog_->setStyleSheet(QStringLiteral(
            "QColorDialog { background: rgb(40, 42, 46); } QLabel { color: rgb(232, 235, 237); }"));
        connect(dialog_, &QColorDialog::currentColorChanged, this, &ColorEditor::colorPicked);
        dialog_->installEventFilter(this);
    }
    // The panel may have been put into its window after this editor was made.
    if (settingsPanel_) settingsPanel_->window()->installEventFilter(this);
    // setCurrentColor emits currentColorChanged. With applying_ set, colorPicked ignores it, so
    // opening never writes the stored colour back as a pick.
    applying_ = true;
    dialog_->setCurrentColor(toQColor(
        target == model::ColorTarget::playhead ? vm_.playheadColor() : vm_.waveformColor()));
    dialog_->adjustSize();
    reposition();
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    applying_ = false;
}

// Nothing happens when the dialog is absent or already hidden. The hide is flagged as the editor's
// own, so the filter does not clear the target again.
void ColorEditor::close() {
    if (!dialog_ || !dialog_->isVisible()) return;
    applying_ = true;
    dialog_->hide();
    applying_ = false;
}

void ColorEditor::colorPicked(const QColor& c) {
    if (applying_) return;
    const auto target = vm_.activeColorTarget();
    if (!target) return;
    // opaque() and an alpha of 1 ensure no translucent colour reaches the settings.
    const model::Color color = opaque({c.redF(), c.greenF(), c.blueF(), 1});
    if (*target == model::ColorTarget::playhead)
        vm_.playheadColor = color;
    else
        vm_.waveformColor = color;
}

// Returns early when there is no dialog, no panel, a hidden panel or no screen. The dialog's real
// frame size is used only while it is visible, and sizeHint before its first show. A height of 50
// or less is replaced by 395 in the placed rectangle.
void ColorEditor::reposition() {
    if (!dialog_ || !settingsPanel_) return;
    QWidget* panel = settingsPanel_->window();
    if (!panel->isVisible()) return;
    QScreen* screen = panel->screen() ? panel->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const base::Rect settings = toBase(panel->frameGeometry());
    const base::Rect visible = toBase(screen->availableGeometry());
    const QSize size = dialog_->frameGeometry().size().isValid() && dialog_->isVisible()
                           ? dialog_->frameGeometry().size()
                           : dialog_->sizeHint();
    const base::Point origin =
        windows::layout::positionColorPanel(settings, size.height(), visible);
    const double h = size.height() > 50 ? size.height() : 395;
    const QRect placed = toQt(base::Rect{origin, {double(size.width()), h}});
    dialog_->move(placed.topLeft());
}

bool ColorEditor::eventFilter(QObject* watched, QEvent* event) {
    // A hide not flagged by applying_ comes from the user. Clearing the target triggers
    // applyTarget, whose close() returns at once because the dialog is already hidden.
    if (dialog_ && watched == dialog_ && event->type() == QEvent::Hide && !applying_) {
        // Closed by the user: nothing is being edited any more.
        if (vm_.activeColorTarget()) vm_.activeColorTarget = std::nullopt;
    }
    if (settingsPanel_ && watched == settingsPanel_->window()) {
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && dialog_ &&
            dialog_->isVisible()) {
            reposition();
        }
    }
    // Every event is passed on. The filter only watches and never swallows events.
    return QObject::eventFilter(watched, event);
}

}  // namespace brontel::ui
