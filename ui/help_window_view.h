#pragma once

#include <QWidget>

class QTextBrowser;

namespace brontel::model {
class WaveformViewModel;
}

namespace brontel::ui {

// The getting-started page of the help panel: numbered steps, the colour note, the glossary of
// the parameters, with the symbols drawn inline; a chevron at the bottom edge while the page is
// taller than the window.
class HelpWindowView final : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindowView(model::WaveformViewModel& vm, QWidget* parent = nullptr);

    bool needsScroll() const { return needsScroll_; }
    QTextBrowser* page() const { return page_; }
    QWidget* chevron() const { return chevron_; }
    QSize sizeHint() const override { return {355, 945}; }

  protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

  private:
    void refreshNeedsScroll();

    model::WaveformViewModel& vm_;
    QTextBrowser* page_;
    QWidget* chevron_;
    bool needsScroll_ = false;
};

}  // namespace brontel::ui
