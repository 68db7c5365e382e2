#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "ui/core/sync_offset.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brontel::ui {

// The sync offset editor, shown over the settings panel: a field in whole milliseconds with
// Cancel and OK. It completes once, with the value or with nothing.
class SyncOffsetEntryView final : public QWidget {
    Q_OBJECT
  public:
    using Completion = std::function<void(std::optional<double>)>;
    SyncOffsetEntryView(double initialValue, Completion onComplete, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    bool showInvalid() const { return entry_.showInvalid; }
    QLabel* invalidLine() const { return invalid_; }

    void confirm();
    void cancel();

  protected:
    void keyPressEvent(QKeyEvent*) override;
    void paintEvent(QPaintEvent*) override;

  private:
    SyncOffsetEntry entry_;
    Completion onComplete_;
    QLineEdit* field_;
    QLabel* invalid_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QWidget* card_;
};

}  // namespace brontel::ui
