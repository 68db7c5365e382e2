/*
 * Declares the settings panel widget, which reads and writes the WaveformViewModel it is given by
 * reference. Each section of the panel comes from its own private build function, and bind() and
 * the refresh functions keep the controls in step with the model. The public accessors hand out
 * the child widgets so the shell and the tests can drive the panel directly. The sync offset
 * editor exists only while it is open, and a scroll area holds the column of sections.
 */
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "base/published.h"
#include "ui/core/brand_slider.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::ui {

class BrandSlider;
class BrandToggle;
class ColorEditor;
class StatusDot;
class SwatchButton;
class SymbolButton;
class SyncOffsetEntryView;

// The content of the settings panel: plug-in status, learn controls, window actions, the look
// sliders and colours, two options and the sync offset. Every control writes the view model at
// once and shows what the view model holds, whoever changed it.
class SettingsWindowView final : public QWidget {
    Q_OBJECT
  public:
    // The view model is held by reference in vm_, so it must outlive this view.
    explicit SettingsWindowView(model::WaveformViewModel& vm, QWidget* parent = nullptr);
    ~SettingsWindowView() override;

    // For the shell and the tests.
    QPushButton* learnButton() const { return learnButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QPushButton* snapButton() const { return snapButton_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* syncOffsetButton() const { return syncOffsetButton_; }
    SymbolButton* helpButton() const { return helpButton_; }
    BrandSlider* slider(LookSlider which) const;
    QLabel* sliderValueLabel(LookSlider which) const;
    const std::vector<SwatchButton*>& waveformSwatchButtons() const { return waveformSwatches_; }
    const std::vector<SwatchButton*>& playheadSwatchButtons() const { return playheadSwatches_; }
    SymbolButton* waveformPickerButton() const { return waveformPicker_; }
    SymbolButton* playheadPickerButton() const { return playheadPicker_; }
    BrandToggle* skipConfirmationToggle() const { return skipToggle_; }
    BrandToggle* importLookToggle() const { return importToggle_; }
    QLabel* pluginStatusLabel() const { return statusText_; }
    StatusDot* pluginStatusDot() const { return statusDot_; }
    QWidget* trackLine() const { return trackLine_; }
    QLabel* trackNameLabel() const { return trackName_; }
    SyncOffsetEntryView* syncOffsetEditor() const { return syncEditor_; }
    // True exactly while a SyncOffsetEntryView is held, so a null syncEditor_ means no editor is
    // open.
    bool showSyncOffsetEditor() const { return syncEditor_ != nullptr; }
    bool moreSettingsBelow() const { return moreBelow_; }
    QScrollArea* scrollArea() const { return scroll_; }
    ColorEditor* colorEditor() const { return colorEditor_; }

    // A fixed hint of 355 by 945, whatever the contents.
    QSize sizeHint() const override { return {355, 945}; }

  protected:
    void keyPressEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    QWidget* buildHeader();
    QWidget* buildStatusRow();
    QWidget* buildLearnCard();
    QWidget* buildWindowActions();
    QWidget* buildSliderRow(LookSlider which);
    QWidget* buildColorRow(bool waveform);
    QWidget* buildOption(bool skip);
    QWidget* buildSyncOffsetRow();
    void bind();

    void refreshStatus();
    void refreshLearnCard();
    void refreshSliders();
    void refreshColors();
    void refreshOptions();
    void refreshSyncOffset();
    void refreshHelpButton();
    void refreshMoreSettingsBelow();
    void placeChevron();

    void openSyncOffsetEditor();
    void closeSyncOffsetEditor(std::optional<double> value);
    void writeSlider(LookSlider which, double value);

    // A reference member, so the view cannot be copy-assigned and never owns the model.
    model::WaveformViewModel& vm_;
    // The subscriptions live as long as the view, since they are members.
    std::vector<base::Subscription> subscriptions_;

    SymbolButton* helpButton_ = nullptr;
    StatusDot* statusDot_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* learnButton_ = nullptr;
    QWidget* trackLine_ = nullptr;
    QLabel* trackName_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QPushButton* snapButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    // Five slots each for the sliders and their value labels, all null until set; slider() and
    // sliderValueLabel() are the outside way in.
    BrandSlider* sliders_[5] = {};
    QLabel* sliderValues_[5] = {};
    std::vector<SwatchButton*> waveformSwatches_;
    std::vector<SwatchButton*> playheadSwatches_;
    SymbolButton* waveformPicker_ = nullptr;
    SymbolButton* playheadPicker_ = nullptr;
    BrandToggle* skipToggle_ = nullptr;
    BrandToggle* importToggle_ = nullptr;
    QPushButton* syncOffsetButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QWidget* endMarker_ = nullptr;
    QWidget* chevron_ = nullptr;
    QGraphicsOpacityEffect* chevronOpacity_ = nullptr;
    QPropertyAnimation* chevronAnimation_ = nullptr;
    // The flag behind moreSettingsBelow(); it starts false.
    bool moreBelow_ = false;
    SyncOffsetEntryView* syncEditor_ = nullptr;
    ColorEditor* colorEditor_ = nullptr;
};

}  // namespace brontel::ui
