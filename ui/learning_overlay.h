#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/published.h"
#include "ui/core/film_fact_rotator.h"
#include "ui/core/learning_overlay_rules.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::ui {

class X11EscapeMonitor;

// Bars sliding past a scanning line, redrawn on every animation frame while shown.
class ScanningWaveform final : public QWidget {
    Q_OBJECT
  public:
    explicit ScanningWaveform(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {620, 92}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QTimer* frame_;
    QElapsedTimer clock_;
};

// 620 points on a 7 % white track: filled to the percentage, or a sliding capsule while unknown.
class LearnProgressBar final : public QWidget {
    Q_OBJECT
  public:
    explicit LearnProgressBar(QWidget* parent = nullptr);
    void setPercent(std::optional<int> percent);
    std::optional<int> percent() const { return percent_; }
    QSize sizeHint() const override { return {int(kLearningProgressWidth), 8}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    std::optional<int> percent_;
    QTimer* frame_;
    QElapsedTimer clock_;
};

// The borderless panel: the learning view or the summary card.
class LearningOverlayPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit LearningOverlayPanel(model::WaveformViewModel& vm);
    ~LearningOverlayPanel() override;

    void showLearning();
    void showSummary();
    // Hidden: the facts stop turning.
    void stop();
    OverlayMode mode() const { return mode_; }

    LearnProgressBar* progressBar() const { return progress_; }
    QLabel* factText() const { return factText_; }
    QLabel* factSource() const { return factSource_; }
    QLabel* summaryTitle() const { return summaryTitle_; }
    QLabel* summaryReason() const { return summaryReason_; }
    QPushButton* okButton() const { return ok_; }
    ScanningWaveform* scanningWaveform() const { return scanning_; }

  signals:
    void okClicked();

  protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    QWidget* buildLearning();
    QWidget* buildSummary();
    void startRotation();
    void stopRotation();
    void showNextFact();

    model::WaveformViewModel& vm_;
    OverlayMode mode_ = OverlayMode::hidden;
    QStackedLayout* stack_ = nullptr;
    QWidget* learningPage_ = nullptr;
    QWidget* summaryPage_ = nullptr;
    ScanningWaveform* scanning_ = nullptr;
    LearnProgressBar* progress_ = nullptr;
    QWidget* factBox_ = nullptr;
    QLabel* factText_ = nullptr;
    QLabel* factSource_ = nullptr;
    QGraphicsOpacityEffect* factOpacity_ = nullptr;
    QPropertyAnimation* factFade_ = nullptr;
    QTimer* factHold_ = nullptr;
    QLabel* summaryIcon_ = nullptr;
    QLabel* summaryTitle_ = nullptr;
    QLabel* summaryReason_ = nullptr;
    QPushButton* ok_ = nullptr;
    base::Subscription progressSubscription_;
};

// Shows the overlay while a learn runs and its outcome after, following the view model. Esc
// inside our windows comes through Qt; outside them through the X11 escape monitor.
class LearningOverlayController final : public QObject {
    Q_OBJECT
  public:
    explicit LearningOverlayController(model::WaveformViewModel& vm, QObject* parent = nullptr);
    ~LearningOverlayController() override;

    // The visibility rule over the view model's three inputs, applied.
    void evaluate();
    void setVisible(bool visible);
    void activateForSummary();
    void escapePressed();

    LearningOverlayPanel* panel() const { return panel_.get(); }
    bool dismissedDuringLearn() const { return dismissed_; }
    bool globalEscapeMonitorRunning() const;
    OverlayMode mode() const { return panel_ ? panel_->mode() : OverlayMode::hidden; }

    // Whether the learning panel floats above other windows: by default, the window manager's
    // active window belongs to Pro Tools or to this application. Asked when the panel shows and
    // whenever the active window changes.
    std::function<bool()> shouldFloat;
    bool floating() const { return floating_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ensurePanel();
    void place(base::Size size);
    void installMonitors();
    void removeMonitors();
    void applyLevel();

    model::WaveformViewModel& vm_;
    std::unique_ptr<LearningOverlayPanel> panel_;
    bool dismissed_ = false;
    bool floating_ = false;
    bool localMonitor_ = false;
    const QEvent* escapeInFlight_ = nullptr;
    std::unique_ptr<X11EscapeMonitor> globalMonitor_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace brontel::ui
