/*
 * Builds a dimmed overlay with a centred card for entering the sync offset and drives a
 * SyncOffsetEntry model from it. The field's text is copied into the model as the user types and
 * again on confirm. confirm then asks the model for a value and either completes or shows the
 * invalid line. Completion goes through onComplete_, which confirm and cancel move out and clear,
 * so it fires at most once.
 */
#include "ui/sync_offset_entry_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/ui_style.h"

namespace brontel::ui {

SyncOffsetEntryView::SyncOffsetEntryView(double initialValue, Completion onComplete,
                                         QWidget* parent)
    : QWidget(parent), entry_(initialValue), onComplete_(std::move(onComplete)) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->addStretch();

    card_ = new QWidget(this);
    card_->setObjectName("syncOffsetCard");
    card_->setMaximumWidth(380);
    card_->setStyleSheet(
        "#syncOffsetCard { background: rgb(40, 42, 46); border: 1px solid rgba(255,255,255,30);"
        " border-radius: 12px; }");
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(18, 16, 18, 16);
    col->setSpacing(10);

    auto* title = new QLabel(QString::fromUtf8(kSyncOffsetTitle.data(), kSyncOffsetTitle.size()));
    title->setFont(pixelFont(15, true));
    title->setStyleSheet(textColorCss(kPrimaryText));
    col->addWidget(title);

    auto* explanation = new QLabel(qtext(kSyncOffsetExplanation));
    explanation->setWordWrap(true);
    explanation->setFont(pixelFont(12));
    explanation->setStyleSheet(textColorCss(kSecondaryText));
    col->addWidget(explanation);

    auto* row = new QHBoxLayout;
    field_ = new QLineEdit(QString::fromStdString(entry_.text));
    field_->setPlaceholderText(qtext(kSyncOffsetPlaceholder));
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(96);
    field_->setFont(pixelFont(14));
    field_->setStyleSheet(
        "QLineEdit { background: rgb(24, 25, 28); color: rgb(232, 235, 237);"
        " border: 1px solid rgba(255,255,255,45); border-radius: 6px; padding: 4px 6px; }"
        "QLineEdit:focus { border-color: rgb(65, 105, 225); }");
    // textEdited fires only for user edits, not for setText, so the model follows typing alone.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& t) { entry_.text = t.toStdString(); });
    // Return in the field, the OK button and keyPressEvent all reach confirm; after the first
    // success the callback is gone, so any later call does nothing.
    connect(field_, &QLineEdit::returnPressed, this, &SyncOffsetEntryView::confirm);
    auto* unit = new QLabel(qtext(kSyncOffsetUnit));
    unit->setStyleSheet(textColorCss(kPrimaryText));
    unit->setFont(pixelFont(13));
    row->addWidget(field_);
    row->addWidget(unit);
    row->addStretch();
    col->addLayout(row);

    auto* range = new QLabel(QString::fromStdString(syncOffsetRangeLine()));
    range->setWordWrap(true);
    range->setFont(pixelFont(11));
    range->setStyleSheet(textColorCss(kSecondaryText));
    col->addWidget(range);

    invalid_ = new QLabel(QString::fromStdString(syncOffsetInvalidLine()));
    invalid_->setWordWrap(true);
    invalid_->setFont(pixelFont(11.5, true));
    invalid_->setStyleSheet("color: rgb(255, 120, 100);");
    // Hidden until a confirm fails, and nothing here hides it again.
    invalid_->setVisible(false);
    col->addWidget(invalid_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    ok_ = new QPushButton(QStringLiteral("OK"));
    cancel_->setStyleSheet(borderedButtonCss());
    ok_->setStyleSheet(prominentButtonCss());
    ok_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, &SyncOffsetEntryView::cancel);
    connect(ok_, &QPushButton::clicked, this, &SyncOffsetEntryView::confirm);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    col->addLayout(buttons);

    // Stretches above and below the card, and on either side of it, keep the card centred in the
    // view.
    auto* centre = new QHBoxLayout;
    centre->addStretch();
    centre->addWidget(card_);
    centre->addStretch();
    outer->addLayout(centre);
    outer->addStretch(1);
}

void SyncOffsetEntryView::confirm() {
    // Reads the field again so that text set by code, which textEdited does not report, is
    // confirmed too.
    entry_.text = field_->text().toStdString();
    if (auto value = entry_.confirm()) {
        // The callback is moved into a local and the member cleared before the call, so a confirm
        // or cancel made from inside the callback finds nothing to call.
        auto done = std::move(onComplete_);
        onComplete_ = nullptr;
        if (done) done(value);
        return;
    }
    // An invalid entry leaves the callback in place, so the user can correct the value and confirm
    // again, or cancel.
    invalid_->setVisible(true);
}

void SyncOffsetEntryView::cancel() {
    auto done = std::move(onComplete_);
    onComplete_ = nullptr;
    if (done) done(std::nullopt);
}

void SyncOffsetEntryView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SyncOffsetEntryView::paintEvent(QPaintEvent*) {
    // Dims the panel underneath.
    QPainter p(this);
    // Black at alpha 150 of 255 across the whole view; the card then paints its own opaque
    // background over it.
    p.fillRect(rect(), QColor(0, 0, 0, 150));
}

}  // namespace brontel::ui
