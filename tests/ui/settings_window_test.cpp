// The settings panel on a real X server: every control writes the view model, and shows what the
// view model holds when it is changed elsewhere.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cmath>

#include "ui/color_editor.h"
#include "ui/controls.h"
#include "ui/core/color_swatches.h"
#include "ui/settings_window_view.h"
#include "ui/sync_offset_entry_view.h"
#include "widget_fixture.h"

namespace {

using brontel::model::Color;
using brontel::model::ColorTarget;
using brontel::model::DataSource;
using brontel::ui::BrandSlider;
using brontel::ui::LookSlider;
using brontel::ui::SettingsWindowView;

// Builds the settings panel over the base fixture's view model, shows it at a fixed size and
// position, and destroys it before the base fixture releases the view model.
class SettingsWindowTest : public brontel::testing::WidgetFixture {
  protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        view_ = std::make_unique<SettingsWindowView>(*vm_);
        // At 355 by 945 the chevron test expects nothing below the fold, and the colour editor
        // tests compare the dialog's placement against this frame.
        view_->resize(355, 945);
        view_->move(200, 60);
        view_->show();
        // Waiting for exposure makes geometry and pointer events real before any test runs; settle
        // then drains Qt events and the view model's queued work.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        settle();
    }
    void TearDown() override {
        // The view was built on *vm_, so it goes first, before the base TearDown resets vm_.
        view_.reset();
        WidgetFixture::TearDown();
    }

    // A press and a drag to `x` (in the slider's coordinates), as a user's pointer would.
    void drag(BrandSlider* s, int fromX, int toX) {
        // Every event is sent at the slider's vertical middle, so only x varies.
        const int y = s->height() / 2;
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(fromX, y));
        // The move carries Qt::LeftButton in its buttons mask so the slider treats it as a drag;
        // its own button is NoButton, as for any move.
        QMouseEvent move(QEvent::MouseMove, QPointF(toX, y), s->mapToGlobal(QPointF(toX, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(toX, y));
        settle();
    }
    // Pointer x for a fraction of the usable track.
    static int at(BrandSlider* s, double fraction) {
        // The thumb centre travels from half a diameter in on the left to half a diameter in on
        // the right, and the fraction maps linearly across that span: with a 300-wide slider and a
        // 20-point thumb, 0.5 gives 10 + 280 × 0.5 = 150.
        const double usable = s->width() - brontel::ui::kSliderThumbDiameter;
        return int(std::lround(brontel::ui::kSliderThumbDiameter / 2 + usable * fraction));
    }
    QString valueText(LookSlider which) const { return view_->sliderValueLabel(which)->text(); }

    std::unique_ptr<SettingsWindowView> view_;
};

TEST_F(SettingsWindowTest, SliderDragsWriteTheViewModelAtEveryStep) {
    auto* lookahead = view_->slider(LookSlider::lookahead);
    // Every step of a drag is a write: record them all.
    std::vector<double> writes;
    // skipCurrent leaves out the value present at subscription, so only the drag's own writes are
    // recorded; sub keeps the subscription alive for the rest of the test.
    auto sub = vm_->lookaheadSeconds.subscribe([&](const double& v) { writes.push_back(v); },
                                               {.skipCurrent = true});
    // From the left end to halfway gives 10 s, and the writes are 5.0 then 10.0: the press at the
    // left end writes the track's lowest value, the move writes the new one, and the release adds
    // nothing.
    drag(lookahead, at(lookahead, 0.0), at(lookahead, 0.5));
    EXPECT_DOUBLE_EQ(vm_->lookaheadSeconds(), 10.0);
    EXPECT_EQ(valueText(LookSlider::lookahead), "10.0 s");
    // The press, then the move; the release writes nothing.
    EXPECT_THAT(writes, ::testing::ElementsAre(5.0, 10.0));

    auto* gain = view_->slider(LookSlider::amplitude);
    // A release 40 points left of the slider clamps to the lowest gain, 0.25, shown with one
    // decimal.
    drag(gain, at(gain, 0.5), -40);
    EXPECT_DOUBLE_EQ(vm_->manualGain(), 0.25);
    EXPECT_EQ(valueText(LookSlider::amplitude), QString::fromUtf8("0.2×"));

    auto* bg = view_->slider(LookSlider::backgroundOpacity);
    // Dragging far past the right end clamps the background opacity at 0.6, shown as a whole
    // percent.
    drag(bg, at(bg, 0.2), bg->width() + 300);
    EXPECT_DOUBLE_EQ(vm_->backgroundOpacity(), 0.6);
    EXPECT_EQ(valueText(LookSlider::backgroundOpacity), "60 %");

    // Stepped: an amplitude drag lands on a multiple of 0.05.
    drag(gain, at(gain, 0.1), at(gain, 0.3137));
    const double steps = vm_->manualGain() / 0.05;
    EXPECT_NEAR(steps, std::round(steps), 1e-9);
}

// Values written straight to the view model reach the sliders and labels after settle: 0.333 shows
// "33 %", 2.35 shows "2.4×", 12.5 shows "12.5 s".
TEST_F(SettingsWindowTest, SlidersFollowValuesSetElsewhere) {
    vm_->playheadRatio = 0.333;
    vm_->waveformOutline = 0.8;
    vm_->manualGain = 2.35;
    vm_->lookaheadSeconds = 12.5;
    vm_->backgroundOpacity = 0.1;
    settle();
    EXPECT_DOUBLE_EQ(view_->slider(LookSlider::playheadPosition)->value(), 0.333);
    EXPECT_EQ(valueText(LookSlider::playheadPosition), "33 %");
    EXPECT_EQ(valueText(LookSlider::outline), "80 %");
    EXPECT_EQ(valueText(LookSlider::amplitude), QString::fromUtf8("2.4×"));
    EXPECT_EQ(valueText(LookSlider::lookahead), "12.5 s");
    EXPECT_EQ(valueText(LookSlider::backgroundOpacity), "10 %");
}

TEST_F(SettingsWindowTest, SliderAccessibilityReadsPercentAndSteps) {
    vm_->playheadRatio = 0.333;
    settle();
    auto* iface =
        QAccessible::queryAccessibleInterface(view_->slider(LookSlider::playheadPosition));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Slider);
    EXPECT_EQ(iface->text(QAccessible::Name), "Playhead position");
    // The accessible value is spoken as "percent" rather than shown with a "%" sign.
    EXPECT_EQ(iface->text(QAccessible::Value), "33 percent");

    auto* outline = QAccessible::queryAccessibleInterface(view_->slider(LookSlider::outline));
    ASSERT_NE(outline->actionInterface(), nullptr);
    // One increase action moves the outline to 0.55, and the action writes the view model
    // directly.
    outline->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(vm_->waveformOutline(), 0.55);
    auto* lookahead = QAccessible::queryAccessibleInterface(view_->slider(LookSlider::lookahead));
    lookahead->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(vm_->lookaheadSeconds(), 10.0);
    lookahead->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    lookahead->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    // One increase to 10.0 and two decreases to 9.0 show that the lookahead step is 0.5 s; the
    // Right arrow key then adds the same step, to 9.5.
    EXPECT_DOUBLE_EQ(vm_->lookaheadSeconds(), 9.0);
    // The keyboard does the same.
    view_->slider(LookSlider::lookahead)->setFocus();
    QTest::keyClick(view_->slider(LookSlider::lookahead), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(vm_->lookaheadSeconds(), 9.5);
}

// Clicking a swatch writes its colour and marks that button. A colour set elsewhere within a
// hundredth of royal blue marks button 0 and unmarks the rest, and an unrelated colour leaves
// every button unmarked.
TEST_F(SettingsWindowTest, SwatchesWriteColoursAndMarkTheSameOne) {
    QTest::mouseClick(view_->waveformSwatchButtons()[2], Qt::LeftButton);  // Orange
    EXPECT_EQ(vm_->waveformColor(), (Color{1.0, 0.584, 0.0, 1}));
    EXPECT_TRUE(view_->waveformSwatchButtons()[2]->selected());
    QTest::mouseClick(view_->playheadSwatchButtons()[3], Qt::LeftButton);  // White
    EXPECT_EQ(vm_->playheadColor(), (Color{1, 1, 1, 1}));

    // A colour set elsewhere within a hundredth of royal blue marks it; another marks none.
    vm_->waveformColor = Color{0.2555, 0.4118, 0.8820, 1};
    settle();
    EXPECT_TRUE(view_->waveformSwatchButtons()[0]->selected());
    EXPECT_FALSE(view_->waveformSwatchButtons()[2]->selected());
    vm_->waveformColor = Color{0.5, 0.1, 0.7, 1};
    settle();
    for (auto* b : view_->waveformSwatchButtons()) EXPECT_FALSE(b->selected());
}

// The toggles start from the view model's values (skip off, import on). Each click flips its view
// model value, and the skip flag is also stored in prefs_. Values set elsewhere flip the toggles
// back after settle.
TEST_F(SettingsWindowTest, OptionsWriteAndFollow) {
    EXPECT_FALSE(view_->skipConfirmationToggle()->isChecked());
    EXPECT_TRUE(view_->importLookToggle()->isChecked());
    QTest::mouseClick(view_->skipConfirmationToggle(), Qt::LeftButton);
    EXPECT_TRUE(vm_->skipLearnSuccessConfirmation());
    EXPECT_EQ(prefs_.getBool("skipLearnSuccessConfirmation").value, true);
    QTest::mouseClick(view_->importLookToggle(), Qt::LeftButton);
    EXPECT_FALSE(vm_->importSessionWaveformLook());

    vm_->skipLearnSuccessConfirmation = false;
    vm_->importSessionWaveformLook = true;
    settle();
    EXPECT_FALSE(view_->skipConfirmationToggle()->isChecked());
    EXPECT_TRUE(view_->importLookToggle()->isChecked());
}

// The editor's OK with each entry: accepted ones set the offset and close it, refused ones show the
// invalid line, keep it open and change nothing.
TEST_F(SettingsWindowTest, SyncOffsetEditorAcceptsWholeMillisecondsAndRefusesTheRest) {
    struct Case {
        QString typed;
        std::optional<double> result;
    };
    // Accepted entries are trimmed and may carry a sign or a ".0"; refused ones are empty,
    // letters, outside -200 to 500, comma decimals, fractions, units, or an exponent such as 1e3
    // that lands out of range.
    const Case cases[] = {
        {" 250 ", 250.0},       {"+12", 12.0},           {"-200", -200.0},
        {"12.0", 12.0},         {"", std::nullopt},      {"abc", std::nullopt},
        {"501", std::nullopt},  {"-201", std::nullopt},  {"12,5", std::nullopt},
        {"12,0", std::nullopt}, {"250.5", std::nullopt}, {"12 ms", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each round starts again from 35 ms, so a refused entry can be shown to leave the value
        // alone, and the editor opens prefilled with "35".
        vm_->syncOffsetMs = 35.0;
        settle();
        EXPECT_EQ(view_->syncOffsetButton()->text(), "35 ms");
        QTest::mouseClick(view_->syncOffsetButton(), Qt::LeftButton);
        auto* editor = view_->syncOffsetEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->field()->text(), "35");
        // Select-all and then Backspace empties the field before the case's text is typed.
        editor->field()->selectAll();
        QTest::keyClick(editor->field(), Qt::Key_Backspace);
        QTest::keyClicks(editor->field(), c.typed);
        QTest::mouseClick(editor->okButton(), Qt::LeftButton);
        settle();
        // An accepted value is set, stored in prefs_, and closes the editor. A refused one keeps
        // the old value, leaves the editor open with the invalid line visible, and Cancel then
        // closes it without any change.
        if (c.result) {
            EXPECT_DOUBLE_EQ(vm_->syncOffsetMs(), *c.result) << c.typed.toStdString();
            EXPECT_FALSE(view_->showSyncOffsetEditor()) << c.typed.toStdString();
            EXPECT_EQ(prefs_.getDouble("syncOffsetMs").value, *c.result);
        } else {
            EXPECT_DOUBLE_EQ(vm_->syncOffsetMs(), 35.0) << c.typed.toStdString();
            ASSERT_TRUE(view_->showSyncOffsetEditor()) << c.typed.toStdString();
            EXPECT_TRUE(editor->showInvalid());
            EXPECT_TRUE(editor->invalidLine()->isVisible());
            EXPECT_EQ(editor->invalidLine()->text(), "Enter a whole number between -200 and 500.");
            QTest::mouseClick(editor->cancelButton(), Qt::LeftButton);
            settle();
            EXPECT_FALSE(view_->showSyncOffsetEditor());
            EXPECT_DOUBLE_EQ(vm_->syncOffsetMs(), 35.0);
        }
    }
}

TEST_F(SettingsWindowTest, SyncOffsetReturnActsAsOk) {
    QTest::mouseClick(view_->syncOffsetButton(), Qt::LeftButton);
    auto* editor = view_->syncOffsetEditor();
    ASSERT_NE(editor, nullptr);
    // Typing over the selection replaces the prefilled "35", so no Backspace is needed here.
    editor->field()->selectAll();
    QTest::keyClicks(editor->field(), "-35");
    QTest::keyClick(editor->field(), Qt::Key_Return);
    settle();
    EXPECT_DOUBLE_EQ(vm_->syncOffsetMs(), -35.0);
    EXPECT_EQ(view_->syncOffsetButton()->text(), "-35 ms");
    // Return in the panel itself is Done.
    vm_->settingsVisible = true;
    QTest::keyClick(view_.get(), Qt::Key_Return);
    EXPECT_FALSE(vm_->settingsVisible());
}

// The help button sets helpVisible, and its filled symbol follows the view model back when help is
// hidden elsewhere. Done clears settingsVisible.
TEST_F(SettingsWindowTest, HeaderDoneAndWindowActions) {
    QTest::mouseClick(view_->helpButton(), Qt::LeftButton);
    EXPECT_TRUE(vm_->helpVisible());
    EXPECT_EQ(view_->helpButton()->symbol(), brontel::ui::Symbol::questionCircleFill);
    vm_->helpVisible = false;
    settle();
    EXPECT_EQ(view_->helpButton()->symbol(), brontel::ui::Symbol::questionCircle);
    EXPECT_EQ(view_->helpButton()->toolTip(), "Getting Started");

    vm_->settingsVisible = true;
    QTest::mouseClick(view_->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(vm_->settingsVisible());

    // Without actions the buttons do nothing; with them, each calls its own.
    QTest::mouseClick(view_->snapButton(), Qt::LeftButton);
    int snaps = 0, resets = 0;
    vm_->snapToVideoAction = [&] { ++snaps; };
    vm_->resetWaveformAction = [&] { ++resets; };
    QTest::mouseClick(view_->snapButton(), Qt::LeftButton);
    QTest::mouseClick(view_->resetButton(), Qt::LeftButton);
    QTest::mouseClick(view_->resetButton(), Qt::LeftButton);
    EXPECT_EQ(snaps, 1);
    EXPECT_EQ(resets, 2);
    // In Qt button text "&&" is a literal ampersand, since a single "&" marks a mnemonic.
    EXPECT_EQ(view_->resetButton()->text(), "Reset Waveform Size && Position");
}

// The status row and learn card follow pluginHello and updatePluginState through the same rules as
// the pure functions: orange and disabled while disconnected or learning, green once idle or
// ready.
TEST_F(SettingsWindowTest, StatusRowAndLearnCardFollowThePlugIn) {
    using brontel::ui::kStatusGreen;
    using brontel::ui::kStatusOrange;
    EXPECT_EQ(view_->pluginStatusLabel()->text(), "Plug-in · not connected");
    EXPECT_EQ(view_->pluginStatusDot()->color(), kStatusOrange);
    EXPECT_FALSE(view_->learnButton()->isEnabled());
    EXPECT_EQ(view_->learnButton()->text(), "Learn Selection");
    EXPECT_FALSE(view_->trackLine()->isVisible());
    EXPECT_FALSE(view_->clearButton()->isEnabled());

    // The hello's track name shows on the track line, which stays hidden until then.
    vm_->pluginHello("Dial 1");
    vm_->updatePluginState("idle");
    settle();
    EXPECT_EQ(view_->pluginStatusLabel()->text(), "Plug-in · connected");
    EXPECT_EQ(view_->pluginStatusDot()->color(), kStatusGreen);
    EXPECT_TRUE(view_->learnButton()->isEnabled());
    EXPECT_TRUE(view_->trackLine()->isVisible());
    EXPECT_EQ(view_->trackNameLabel()->text(), "Dial 1");

    vm_->updatePluginState("scanning");
    settle();
    EXPECT_EQ(view_->pluginStatusLabel()->text(), QString::fromUtf8("Plug-in · learning…"));
    EXPECT_EQ(view_->pluginStatusDot()->color(), kStatusOrange);
    EXPECT_EQ(view_->learnButton()->text(), QString::fromUtf8("Learning…"));
    EXPECT_FALSE(view_->learnButton()->isEnabled());

    vm_->updatePluginState("ready");
    // Clear becomes enabled only once the data source is also the plug-in.
    vm_->dataSource = DataSource::plugin;
    settle();
    EXPECT_EQ(view_->pluginStatusLabel()->text(), "Plug-in · waveform ready");
    EXPECT_EQ(view_->learnButton()->text(), "Learn && Insert Selection");
    EXPECT_TRUE(view_->learnButton()->isEnabled());
    EXPECT_TRUE(view_->clearButton()->isEnabled());

    vm_->learnedSegmentsMirror.push_back({0.0, {0.5f}});
    // A segment is put in the mirror and sent_ is emptied, so the check sees only what Clear
    // sends: one clear_waveform message, with the mirror emptied.
    sent_.clear();
    QTest::mouseClick(view_->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(vm_->learnedSegmentsMirror.empty());
    EXPECT_THAT(sent_, ::testing::ElementsAre(R"({"type":"clear_waveform"})"));
}

// The picker button sets the active target and turns its tooltip to "Close"; the dialog has no
// alpha channel, is not modal, and opens on the current colour without writing it back.
TEST_F(SettingsWindowTest, ColourEditorOpensBesideThePanelWritesLiveAndEndsWithTheSettings) {
    auto* picker = view_->waveformPickerButton();
    EXPECT_EQ(picker->toolTip(), "Open color picker");
    QTest::mouseClick(picker, Qt::LeftButton);
    settle();
    ASSERT_EQ(vm_->activeColorTarget(), ColorTarget::waveform);
    EXPECT_EQ(picker->toolTip(), "Close color picker");
    QColorDialog* dialog = view_->colorEditor()->dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_FALSE(dialog->isModal());
    // Just right of the panel, bottoms level (the panel sits well inside the screen).
    EXPECT_EQ(dialog->frameGeometry().left(), view_->frameGeometry().right() + 1 + 8);
    EXPECT_EQ(dialog->frameGeometry().bottom(), view_->frameGeometry().bottom());
    // Opened on the current colour, which it does not write back by itself.
    EXPECT_TRUE(
        brontel::ui::estLaMeme({dialog->currentColor().redF(), dialog->currentColor().greenF(),
                                dialog->currentColor().blueF(), 1},
                               vm_->waveformColor()));

    // The dialog works in 8-bit components: within 1/255.
    constexpr double k8bit = 1.0 / 255;
    // A colour picked in the dialog is the waveform's at once, opaque; near royal blue marks it.
    dialog->setCurrentColor(QColor::fromRgbF(0.2555f, 0.4118f, 0.8820f, 0.3f));
    settle();
    EXPECT_NEAR(vm_->waveformColor().r, 0.2555, k8bit);
    EXPECT_NEAR(vm_->waveformColor().b, 0.8820, k8bit);
    // The 0.3 alpha picked in the dialog is dropped: the stored colour is always opaque here.
    EXPECT_EQ(vm_->waveformColor().a, 1.0);
    EXPECT_TRUE(view_->waveformSwatchButtons()[0]->selected());
    dialog->setCurrentColor(QColor::fromRgbF(0.9f, 0.1f, 0.5f));
    settle();
    EXPECT_NEAR(vm_->waveformColor().g, 0.1, k8bit);
    // Only the active target changes; the playhead keeps its own green.
    EXPECT_NE(vm_->playheadColor().g, vm_->waveformColor().g);

    // Switching to the playhead edits the playhead from then on.
    QTest::mouseClick(view_->playheadPickerButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(vm_->activeColorTarget(), ColorTarget::playhead);
    dialog->setCurrentColor(QColor::fromRgbF(0.2f, 0.8f, 0.3f));
    settle();
    EXPECT_NEAR(vm_->playheadColor().g, 0.8, k8bit);
    EXPECT_NEAR(vm_->waveformColor().g, 0.1, k8bit);

    // It follows the panel when the panel moves.
    view_->move(view_->pos() + QPoint(40, 30));
    settle();
    // After the panel moves 40 right and 30 down, the dialog keeps the same 8-pixel gap and level
    // bottoms.
    EXPECT_EQ(dialog->frameGeometry().left(), view_->frameGeometry().right() + 1 + 8);
    EXPECT_EQ(dialog->frameGeometry().bottom(), view_->frameGeometry().bottom());

    // Closing the settings ends the editing.
    view_->hide();
    settle();
    EXPECT_FALSE(dialog->isVisible());
    // Hiding the panel closes the dialog and clears the target.
    EXPECT_EQ(vm_->activeColorTarget(), std::nullopt);
}

// A second click on the same picker clears the target and hides the dialog; setting a target
// elsewhere reopens it; closing the dialog by hand clears the target.
TEST_F(SettingsWindowTest, ColourEditorClosedByItsPickerOrByTheUser) {
    QTest::mouseClick(view_->waveformPickerButton(), Qt::LeftButton);
    settle();
    QColorDialog* dialog = view_->colorEditor()->dialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    QTest::mouseClick(view_->waveformPickerButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(vm_->activeColorTarget(), std::nullopt);
    EXPECT_FALSE(dialog->isVisible());

    vm_->activeColorTarget = ColorTarget::playhead;  // e.g. from the shell
    settle();
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
    settle();
    EXPECT_EQ(vm_->activeColorTarget(), std::nullopt);
}

// At full height nothing lies below; at 420 high the column continues; scrolled to the bottom
// nothing is left; back at the top the chevron returns.
TEST_F(SettingsWindowTest, ChevronWhileTheColumnContinuesBelow) {
    EXPECT_FALSE(view_->moreSettingsBelow());
    view_->resize(355, 420);
    settle();
    EXPECT_TRUE(view_->moreSettingsBelow());
    auto* bar = view_->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    EXPECT_FALSE(view_->moreSettingsBelow());
    bar->setValue(0);
    settle();
    EXPECT_TRUE(view_->moreSettingsBelow());
}

}  // namespace
