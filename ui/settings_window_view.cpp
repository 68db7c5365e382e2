/*
 * Builds the settings panel: a header, a scrolling column of learn, window, look, colour, option
 * and sync-offset controls, and a Done button, each writing straight into the view model. build()
 * creates the widgets and keeps pointers to them; bind() then subscribes refresh methods to the
 * published values they show and calls every refresh once, so the constructor must run them in
 * that order. Controls write to the model and rely on the subscriptions to redraw. A fading
 * chevron at the bottom of the scroll area shows whether settings remain below, recomputed on
 * scroll, resize, move and layout changes.
 */
#include "ui/settings_window_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "model/waveform_view_model.h"
#include "ui/color_editor.h"
#include "ui/controls.h"
#include "ui/core/color_swatches.h"
#include "ui/core/settings_rules.h"
#include "ui/core/sync_offset.h"
#include "ui/sync_offset_entry_view.h"
#include "ui/ui_style.h"

namespace brontel::ui {

namespace {

constexpr int kLabelWidth = 136;
constexpr int kValueWidth = 48;

// Maps each slider to the published value it edits and redraws from; the return after the switch
// runs only for a value outside the enumerators and falls back to manual gain.
base::Published<double>& lookValue(model::WaveformViewModel& vm, LookSlider which) {
    switch (which) {
        case LookSlider::backgroundOpacity:
            return vm.backgroundOpacity;
        case LookSlider::outline:
            return vm.waveformOutline;
        case LookSlider::amplitude:
            return vm.manualGain;
        case LookSlider::lookahead:
            return vm.lookaheadSeconds;
        case LookSlider::playheadPosition:
            return vm.playheadRatio;
    }
    return vm.manualGain;
}

// fromRgbF reads each channel as a 0–1 fraction, so model colours are expected in that range.
QColor toQColor(const model::Color& c) {
    return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
}

// Returns an unparented label; the layout it is added to takes ownership.
QLabel* label(std::string_view text, double px, const QColor& color, bool bold = false) {
    auto* l = new QLabel(qtext(text));
    l->setFont(pixelFont(px, bold));
    l->setStyleSheet(textColorCss(color));
    return l;
}

QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    // Alpha 26 of 255, about 10 % white.
    line->setStyleSheet("background: rgba(255, 255, 255, 26);");
    return line;
}

class WordMark final : public QWidget {
  public:
    // Fixed 104 × 24; the mark is drawn in a 22-point band starting one point below the top.
    WordMark() { setFixedSize(104, 24); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawWordMark(p, QRectF(0, 1, width(), 22));
    }
};

// The gradient and chevron over the bottom of the column while more lies below.
class MoreBelowChevron final : public QWidget {
  public:
    explicit MoreBelowChevron(QWidget* parent) : QWidget(parent) {
        // Lets clicks and wheel events pass through to the scroll area it covers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(30);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Runs from fully transparent at the top to near-opaque dark grey at the bottom, fading
        // the last visible rows.
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(30, 30, 30, 0));
        g.setColorAt(1, QColor(30, 30, 30, 245));
        p.fillRect(rect(), g);
        // The 24 × 16 chevron is centred and spans y 10 to 26 inside the 30-point strip.
        drawSymbol(p, Symbol::chevronDown, QRectF(width() / 2.0 - 12, height() - 20, 24, 16),
                   kSecondaryText);
    }
};

}  // namespace

// The palette gives the grey that autoFillBackground paints; the colour editor is made last, after
// all controls exist and are bound.
SettingsWindowView::SettingsWindowView(model::WaveformViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    setObjectName("settingsWindowView");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPanelGrey);
    pal.setColor(QPalette::WindowText, kPrimaryText);
    setPalette(pal);
    build();
    bind();
    colorEditor_ = new ColorEditor(vm_, this);
}

SettingsWindowView::~SettingsWindowView() {
    // Released at the start of destruction, before any other member goes, so the subscriptions end
    // while every widget they refresh still exists.
    subscriptions_.clear();
}

BrandSlider* SettingsWindowView::slider(LookSlider which) const {
    // Indexed by the enum's value; a slot is filled only once buildSliderRow has run for that
    // slider.
    return sliders_[static_cast<int>(which)];
}

QLabel* SettingsWindowView::sliderValueLabel(LookSlider which) const {
    return sliderValues_[static_cast<int>(which)];
}

void SettingsWindowView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 14, 0, 14);
    root->setSpacing(10);

    root->addWidget(buildHeader());

    // setWidgetResizable stretches the column to the viewport width; with the horizontal bar off,
    // rows must fit the window's width.
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An 8-point bar with a translucent rounded handle and zero-height arrow buttons, so only the
    // handle shows.
    scroll_->setStyleSheet(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,50); border-radius: 4px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
    column_ = new QWidget;
    column_->setObjectName("settingsColumn");
    column_->setStyleSheet("#settingsColumn { background: transparent; }");
    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(16, 4, 16, 8);
    col->setSpacing(12);
    col->addWidget(buildStatusRow());
    col->addWidget(buildLearnCard());
    col->addWidget(buildWindowActions());
    col->addWidget(divider());
    // Sliders in two groups split by dividers: three look sliders, then lookahead and playhead
    // position.
    for (LookSlider s : {LookSlider::backgroundOpacity, LookSlider::outline, LookSlider::amplitude})
        col->addWidget(buildSliderRow(s));
    col->addWidget(divider());
    for (LookSlider s : {LookSlider::lookahead, LookSlider::playheadPosition})
        col->addWidget(buildSliderRow(s));
    col->addWidget(divider());
    // true builds the waveform colour row, false the playhead row; for buildOption, true is the
    // skip-confirmation option and false the session-look import.
    col->addWidget(buildColorRow(true));
    col->addWidget(buildColorRow(false));
    col->addWidget(divider());
    col->addWidget(buildOption(true));
    col->addWidget(buildOption(false));
    col->addWidget(divider());
    col->addWidget(buildSyncOffsetRow());
    // A 1-point marker after the last row; its bottom, mapped into the viewport, tells whether
    // content continues below the visible area.
    endMarker_ = new QWidget;
    endMarker_->setFixedHeight(1);
    col->addWidget(endMarker_);
    // The stretch follows the marker, so spare height falls below it and never pushes the marker
    // down.
    col->addStretch();
    scroll_->setWidget(column_);
    root->addWidget(scroll_, 1);

    // A child of the window rather than of the scroll area, so it floats over the scroll area's
    // bottom edge; placeChevron sets its geometry.
    chevron_ = new MoreBelowChevron(this);
    chevronOpacity_ = new QGraphicsOpacityEffect(chevron_);
    // Starts invisible; refreshMoreSettingsBelow animates the opacity toward 1 or 0 over 250 ms.
    chevronOpacity_->setOpacity(0);
    chevron_->setGraphicsEffect(chevronOpacity_);
    chevronAnimation_ = new QPropertyAnimation(chevronOpacity_, "opacity", this);
    chevronAnimation_->setDuration(250);
    chevronAnimation_->setEasingCurve(QEasingCurve::OutCubic);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 0, 16, 0);
    bottom->addStretch();
    doneButton_ = new QPushButton(qtext(kDoneButton));
    doneButton_->setStyleSheet(prominentButtonCss());
    doneButton_->setMinimumWidth(80);
    // Done only sets settingsVisible to false; the view does not hide itself here.
    connect(doneButton_, &QPushButton::clicked, this, [this] { vm_.settingsVisible = false; });
    bottom->addWidget(doneButton_);
    root->addLayout(bottom);

    // Resize, layout and move events of the viewport and the column reach eventFilter, and
    // scrolling arrives through the bar's valueChanged; each recomputes the chevron.
    scroll_->viewport()->installEventFilter(this);
    column_->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { refreshMoreSettingsBelow(); });
}

QWidget* SettingsWindowView::buildHeader() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(10);
    row->addWidget(new WordMark);
    auto* title = label(kSettingsTitle, 17, kPrimaryText, true);
    row->addWidget(title);
    row->addStretch();
    helpButton_ = new SymbolButton(Symbol::questionCircle, 18);
    helpButton_->setToolTip(qtext(kHelpButtonHint));
    helpButton_->setAccessibleName(qtext(kHelpButtonHint));
    // Toggles from the current value; refreshHelpButton then shows the filled symbol while help is
    // visible.
    connect(helpButton_, &QAbstractButton::clicked, this,
            [this] { vm_.helpVisible = !vm_.helpVisible(); });
    row->addWidget(helpButton_);
    return w;
}

QWidget* SettingsWindowView::buildStatusRow() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    statusDot_ = new StatusDot;
    statusText_ = label("", 12.5, kPrimaryText);
    row->addWidget(statusDot_);
    row->addWidget(statusText_, 1);
    return w;
}

QWidget* SettingsWindowView::buildLearnCard() {
    auto* card = new QWidget;
    card->setObjectName("learnCard");
    card->setStyleSheet(
        "#learnCard { background: rgba(255,255,255,13); border: 1px solid rgba(255,255,255,20);"
        " border-radius: 10px; }");
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(8);

    learnButton_ = new QPushButton;
    learnButton_->setStyleSheet(prominentButtonCss());
    learnButton_->setMinimumHeight(30);
    // learnedSegmentsMirror is not among the bound values, so the card is refreshed by hand after
    // actions that may change it.
    connect(learnButton_, &QPushButton::clicked, this, [this] {
        vm_.triggerOfflineLearn(std::nullopt, std::nullopt);
        refreshLearnCard();
    });
    col->addWidget(learnButton_);

    trackLine_ = new QWidget;
    auto* track = new QHBoxLayout(trackLine_);
    track->setContentsMargins(2, 0, 0, 0);
    track->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(Symbol::waveform, 14, kSecondaryText, devicePixelRatioF()));
    track->addWidget(icon);
    track->addWidget(label(kTrackLabel, 12, kSecondaryText));
    trackName_ = label("", 12, kPrimaryText, true);
    track->addWidget(trackName_, 1);
    col->addWidget(trackLine_);

    clearButton_ = new QPushButton(qtext(kClearWaveformButton));
    clearButton_->setStyleSheet(borderedButtonCss());
    // Empties the local copy of learned segments, notifies the plug-in only when a sender is set,
    // then refreshes by hand since the mirror has no subscription.
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        vm_.learnedSegmentsMirror.clear();
        if (vm_.sendToPlugin) vm_.sendToPlugin(std::string(kClearWaveformMessage));
        refreshLearnCard();
    });
    col->addWidget(clearButton_, 0, Qt::AlignLeft);
    return card;
}

QWidget* SettingsWindowView::buildWindowActions() {
    auto* w = new QWidget;
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);
    snapButton_ = new QPushButton(qtext(kSnapButton));
    resetButton_ = new QPushButton(buttonText(kResetButton));
    for (auto* b : {snapButton_, resetButton_}) {
        b->setStyleSheet(borderedButtonCss());
        col->addWidget(b);
    }
    // Each action is optional on the view model; with none set the button does nothing.
    connect(snapButton_, &QPushButton::clicked, this, [this] {
        if (vm_.snapToVideoAction) vm_.snapToVideoAction();
    });
    connect(resetButton_, &QPushButton::clicked, this, [this] {
        if (vm_.resetWaveformAction) vm_.resetWaveformAction();
    });
    return w;
}

QWidget* SettingsWindowView::buildSliderRow(LookSlider which) {
    // The label column (136) and value column (48) are fixed widths, so all slider rows line up.
    const auto& info = lookSliderInfo(which);
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* name = label(info.label, 12.5, kPrimaryText);
    name->setFixedWidth(kLabelWidth);
    row->addWidget(name);
    auto* s = new BrandSlider(qtext(info.label), info.scale);
    // Edits go to writeSlider; the model's change then reaches refreshSliders, which sets the
    // slider and its value text.
    connect(s, &BrandSlider::valueEdited, this, [this, which](double v) { writeSlider(which, v); });
    row->addWidget(s, 1);
    auto* value = label("", 12, kSecondaryText);
    value->setFixedWidth(kValueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    sliders_[static_cast<int>(which)] = s;
    sliderValues_[static_cast<int>(which)] = value;
    return w;
}

void SettingsWindowView::writeSlider(LookSlider which, double value) {
    // Straight to the view model on every drag step: the waveform follows live.
    lookValue(vm_, which) = value;
}

QWidget* SettingsWindowView::buildColorRow(bool waveform) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* name = label(waveform ? kWaveformColorLabel : kPlayheadColorLabel, 12.5, kPrimaryText);
    name->setFixedWidth(kLabelWidth);
    row->addWidget(name);
    auto& buttons = waveform ? waveformSwatches_ : playheadSwatches_;
    // Buttons are kept in swatch-list order, so refreshColors can select by index.
    for (const auto& swatch : waveform ? waveformSwatches() : playheadSwatches()) {
        auto* b = new SwatchButton(qtext(swatch.name), toQColor(swatch.color));
        b->setToolTip(qtext(swatch.name));
        // Copied into the lambda so each click sets that exact colour after the loop moves on.
        const model::Color color = swatch.color;
        connect(b, &QAbstractButton::clicked, this, [this, waveform, color] {
            if (waveform)
                vm_.waveformColor = color;
            else
                vm_.playheadColor = color;
        });
        buttons.push_back(b);
        row->addWidget(b);
    }
    row->addStretch();
    auto* picker = new SymbolButton(Symbol::eyedropper, 16);
    const auto target = waveform ? model::ColorTarget::waveform : model::ColorTarget::playhead;
    // Pressing the picker of the target being edited clears it; pressing the other switches to it.
    connect(picker, &QAbstractButton::clicked, this, [this, target] {
        if (vm_.activeColorTarget() == target)
            vm_.activeColorTarget = std::nullopt;
        else
            vm_.activeColorTarget = target;
    });
    (waveform ? waveformPicker_ : playheadPicker_) = picker;
    row->addWidget(picker);
    return w;
}

QWidget* SettingsWindowView::buildOption(bool skip) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(skip ? kSkipConfirmationTitle : kImportLookTitle, 12.5, kPrimaryText));
    auto* help = label(skip ? kSkipConfirmationHelp : kImportLookHelp, 11, kSecondaryText);
    help->setWordWrap(true);
    texts->addWidget(help);
    row->addLayout(texts, 1);
    auto* toggle = new BrandToggle(qtext(skip ? kSkipConfirmationTitle : kImportLookTitle));
    // Writes only on a real change; refreshOptions sets the toggles with signals blocked, so
    // redrawing from the model never writes back.
    connect(toggle, &QAbstractButton::toggled, this, [this, skip](bool on) {
        auto& setting = skip ? vm_.skipLearnSuccessConfirmation : vm_.importSessionWaveformLook;
        if (setting() != on) setting = on;
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    (skip ? skipToggle_ : importToggle_) = toggle;
    return w;
}

QWidget* SettingsWindowView::buildSyncOffsetRow() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(label(kSyncOffsetRowTitle, 12.5, kPrimaryText));
    auto* help = label(kSyncOffsetRowHelp, 11, kSecondaryText);
    help->setWordWrap(true);
    texts->addWidget(help);
    row->addLayout(texts, 1);
    syncOffsetButton_ = new QPushButton;
    syncOffsetButton_->setStyleSheet(borderedButtonCss());
    syncOffsetButton_->setMinimumWidth(70);
    connect(syncOffsetButton_, &QPushButton::clicked, this,
            &SettingsWindowView::openSyncOffsetEditor);
    row->addWidget(syncOffsetButton_, 0, Qt::AlignVCenter);
    return w;
}

void SettingsWindowView::bind() {
    // Subscribes one refresh member to one published value, skipping the current value since every
    // refresh is called once below; pluginState and pluginConnected are subscribed once per
    // refresh that reads them.
    auto on = [this](auto& published, auto refresh) {
        subscriptions_.push_back(published.subscribe(
            [this, refresh](const auto&) { (this->*refresh)(); }, {.skipCurrent = true}));
    };
    on(vm_.pluginConnected, &SettingsWindowView::refreshStatus);
    on(vm_.pluginState, &SettingsWindowView::refreshStatus);
    on(vm_.pluginConnected, &SettingsWindowView::refreshLearnCard);
    on(vm_.pluginState, &SettingsWindowView::refreshLearnCard);
    on(vm_.pluginTrackName, &SettingsWindowView::refreshLearnCard);
    on(vm_.dataSource, &SettingsWindowView::refreshLearnCard);
    // Any slider value redraws all five sliders, not just its own.
    for (LookSlider s : kLookSliders) on(lookValue(vm_, s), &SettingsWindowView::refreshSliders);
    on(vm_.waveformColor, &SettingsWindowView::refreshColors);
    on(vm_.playheadColor, &SettingsWindowView::refreshColors);
    on(vm_.activeColorTarget, &SettingsWindowView::refreshColors);
    on(vm_.skipLearnSuccessConfirmation, &SettingsWindowView::refreshOptions);
    on(vm_.importSessionWaveformLook, &SettingsWindowView::refreshOptions);
    on(vm_.syncOffsetMs, &SettingsWindowView::refreshSyncOffset);
    on(vm_.helpVisible, &SettingsWindowView::refreshHelpButton);

    refreshStatus();
    refreshLearnCard();
    refreshSliders();
    refreshColors();
    refreshOptions();
    refreshSyncOffset();
    refreshHelpButton();
}

void SettingsWindowView::refreshStatus() {
    // The status text and a green or orange dot come from connection and plug-in state together.
    const auto s = pluginStatus(vm_.pluginConnected(), vm_.pluginState());
    statusText_->setText(qtext(s.text));
    statusDot_->setColor(s.green ? kStatusGreen : kStatusOrange);
}

void SettingsWindowView::refreshLearnCard() {
    const bool connected = vm_.pluginConnected();
    // The button's label and enabled state depend on connection, plug-in state, whether any
    // segments are learned, and the data source.
    const auto state = learnButtonState(connected, vm_.pluginState(),
                                        !vm_.learnedSegmentsMirror.empty(), vm_.dataSource());
    learnButton_->setText(buttonText(state.label));
    learnButton_->setEnabled(state.enabled);
    const std::string& track = vm_.pluginTrackName();
    // The track line hides while the plug-in reports no track name.
    trackLine_->setVisible(!track.empty());
    trackName_->setText(QString::fromStdString(track));
    clearButton_->setEnabled(clearWaveformEnabled(connected, vm_.dataSource()));
}

void SettingsWindowView::refreshSliders() {
    for (LookSlider s : kLookSliders) {
        const double v = lookValue(vm_, s)();
        sliders_[static_cast<int>(s)]->setValue(v);
        sliderValues_[static_cast<int>(s)]->setText(
            QString::fromStdString(lookSliderInfo(s).valueText(v)));
    }
}

void SettingsWindowView::refreshColors() {
    // The selected button is the one whose index matches the colour's swatch; an index matching no
    // button leaves every swatch unselected.
    const int wave = selectedSwatch(waveformSwatches(), vm_.waveformColor());
    for (size_t i = 0; i < waveformSwatches_.size(); ++i)
        waveformSwatches_[i]->setSelected(int(i) == wave);
    const int play = selectedSwatch(playheadSwatches(), vm_.playheadColor());
    for (size_t i = 0; i < playheadSwatches_.size(); ++i)
        playheadSwatches_[i]->setSelected(int(i) == play);
    const auto target = vm_.activeColorTarget();
    // A picker is highlighted only while it is the active target; its tooltip and accessible name
    // then offer closing rather than opening.
    for (auto [button, t] : {std::pair{waveformPicker_, model::ColorTarget::waveform},
                             std::pair{playheadPicker_, model::ColorTarget::playhead}}) {
        const bool editing = target == t;
        button->setHighlighted(editing);
        const auto hint = editing ? kCloseColorPickerHint : kOpenColorPickerHint;
        button->setToolTip(qtext(hint));
        button->setAccessibleName(qtext(hint));
    }
}

void SettingsWindowView::refreshOptions() {
    // Blocking signals keeps setChecked from firing toggled and writing the same value back;
    // update() then forces a repaint of both toggles.
    const QSignalBlocker a(skipToggle_), b(importToggle_);
    skipToggle_->setChecked(vm_.skipLearnSuccessConfirmation());
    importToggle_->setChecked(vm_.importSessionWaveformLook());
    skipToggle_->update();
    importToggle_->update();
}

void SettingsWindowView::refreshSyncOffset() {
    syncOffsetButton_->setText(QString::fromStdString(syncOffsetButtonText(vm_.syncOffsetMs())));
}

void SettingsWindowView::refreshHelpButton() {
    helpButton_->setSymbol(vm_.helpVisible() ? Symbol::questionCircleFill : Symbol::questionCircle);
}

void SettingsWindowView::openSyncOffsetEditor() {
    // One editor at a time; a second click while it is open does nothing.
    if (syncEditor_) return;
    // A child covering the whole window that reports back through closeSyncOffsetEditor; the field
    // gets focus with its text selected, so typing replaces the old value.
    syncEditor_ = new SyncOffsetEntryView(
        vm_.syncOffsetMs(), [this](std::optional<double> v) { closeSyncOffsetEditor(v); }, this);
    syncEditor_->setGeometry(rect());
    syncEditor_->show();
    syncEditor_->raise();
    syncEditor_->field()->setFocus();
    syncEditor_->field()->selectAll();
}

void SettingsWindowView::closeSyncOffsetEditor(std::optional<double> value) {
    // A value is stored only when present; either way the editor is hidden and deleted later
    // rather than at once, since this runs from the editor's own callback.
    if (value) vm_.syncOffsetMs = *value;
    if (syncEditor_) {
        syncEditor_->hide();
        syncEditor_->deleteLater();
        syncEditor_ = nullptr;
    }
}

void SettingsWindowView::refreshMoreSettingsBelow() {
    // Compares the marker's bottom in viewport coordinates with the viewport height: a 600-point
    // viewport and a marker bottom at 640 leave 40 points below. The previous state is passed in
    // as well, so the rule may depend on it.
    const double viewport = scroll_->viewport()->height();
    const double markerMaxY =
        endMarker_->mapTo(scroll_->viewport(), QPoint(0, endMarker_->height())).y();
    const bool below = ui::moreSettingsBelow(markerMaxY, viewport, moreBelow_);
    // Placed on every call, before the early return, because resizes move the scroll area even
    // when the state stays the same.
    placeChevron();
    if (below == moreBelow_) return;
    moreBelow_ = below;
    chevronAnimation_->stop();
    // Starting from the current opacity lets a reversal mid-fade continue smoothly instead of
    // jumping.
    chevronAnimation_->setStartValue(chevronOpacity_->opacity());
    chevronAnimation_->setEndValue(below ? 1.0 : 0.0);
    chevronAnimation_->start();
}

void SettingsWindowView::placeChevron() {
    const QRect area = scroll_->geometry();
    // bottom() is the scroll area's last row, so bottom + 1 − 30 is the strip's top; re-raising
    // the sync editor afterwards keeps it above the chevron.
    chevron_->setGeometry(area.left(), area.bottom() + 1 - chevron_->height(), area.width(),
                          chevron_->height());
    chevron_->raise();
    if (syncEditor_) syncEditor_->raise();
}

void SettingsWindowView::keyPressEvent(QKeyEvent* e) {
    // Return or Enter acts as Done, except while the sync editor is open and the key belongs to
    // it.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !syncEditor_) {
        doneButton_->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SettingsWindowView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Keeps the sync editor covering the whole window as it resizes.
    if (syncEditor_) syncEditor_->setGeometry(rect());
    refreshMoreSettingsBelow();
}

void SettingsWindowView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A zero timer waits until layout has sized the column and marker before measuring.
    QTimer::singleShot(0, this, [this] { refreshMoreSettingsBelow(); });
}

void SettingsWindowView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // Closing the settings ends any colour editing.
    if (vm_.activeColorTarget()) vm_.activeColorTarget = std::nullopt;
}

bool SettingsWindowView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == scroll_->viewport() || watched == column_) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::Move)) {
        refreshMoreSettingsBelow();
    }
    // The filter only observes: it returns the base result and never consumes the event.
    return QWidget::eventFilter(watched, event);
}

}  // namespace brontel::ui
