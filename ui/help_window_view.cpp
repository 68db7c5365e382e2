/*
 * Renders the getting-started help as one HTML page in a text browser that follows no links. Step
 * badges and inline symbols are painted into pixmaps at the widget's device pixel ratio and
 * registered as document resources under step: and symbol: URLs. The generated HTML refers to
 * those resources by name. After each document size change, resize and show, the view compares the
 * content height with the viewport height. While the page overflows, a fading chevron is shown
 * over the bottom edge.
 */
#include "ui/help_window_view.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/core/help_content.h"
#include "ui/symbols.h"
#include "ui/ui_style.h"

namespace brontel::ui {

namespace {

QString escaped(std::string_view text) {
    // HTML is escaped first, so the <br> tags inserted for line breaks are the only markup in the
    // result.
    return qtext(text).toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

// A text with its symbols as inline images of the document.
QString withSymbols(std::string_view text) {
    QString html;
    // Each run is either plain text, which is escaped, or a symbol name. A symbol becomes a 14 by
    // 14 image whose src must match a resource registered by the HelpWindowView constructor.
    splitHelpText(text, [&](HelpRun run) {
        if (run.symbol)
            html += QStringLiteral(
                        "<img src=\"symbol:%1\" width=\"14\" height=\"14\" "
                        "style=\"vertical-align: middle\">")
                        .arg(qtext(run.text));
        else
            html += escaped(run.text);
    });
    return html;
}

QPixmap stepBadge(int number, qreal dpr) {
    const int size = 22;
    // The pixmap is sized in device pixels and tagged with the ratio, so it draws at 22 logical
    // points but stays sharp: at ratio 2 it is 44 by 44 pixels.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBrandTint);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setPen(Qt::white);
    p.setFont(pixelFont(12, true));
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString::number(number));
    return pm;
}

QString pageHtml() {
    // Colours go in as #rrggbb names, because the inline HTML styles only take text.
    const QString primary = kPrimaryText.name();
    const QString secondary = kSecondaryText.name();
    QString h;
    h += QStringLiteral("<h2 style=\"color:%1; margin-bottom:10px\">%2</h2>")
             .arg(primary, escaped(kHelpHeading));
    h += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">");
    for (const auto& s : helpSections()) {
        // Each section becomes one table row: a 32-wide cell holding its badge from the step:N
        // resource, then its title and its text with symbols.
        h += QStringLiteral(
                 "<tr><td width=\"32\" valign=\"top\" style=\"padding-top:1px\">"
                 "<img src=\"step:%1\" width=\"22\" height=\"22\"></td>"
                 "<td valign=\"top\" style=\"padding-bottom:14px\">"
                 "<div style=\"color:%2; font-weight:600; font-size:14px\">%3</div>"
                 "<div style=\"color:%4; font-size:13px; margin-top:3px\">%5</div></td></tr>")
                 .arg(s.number)
                 .arg(primary, escaped(s.title), secondary, withSymbols(s.text));
    }
    h += QStringLiteral("</table>");
    h += QStringLiteral("<h3 style=\"color:%1; margin-top:6px\">%2</h3>")
             .arg(primary, escaped(kHelpColorsHeading));
    h += QStringLiteral("<p style=\"color:%1; font-size:13px\">%2</p>")
             .arg(secondary, withSymbols(kHelpColorsText));
    h += QStringLiteral("<h3 style=\"color:%1; margin-top:10px\">%2</h3>")
             .arg(primary, escaped(kHelpParametersHeading));
    // Parameter names and descriptions are only escaped. Symbols are expanded only in section
    // texts and the colour note.
    for (const auto& p : helpParams()) {
        h += QStringLiteral(
                 "<p style=\"margin-top:0; margin-bottom:10px\">"
                 "<span style=\"color:%1; font-weight:600; font-size:13px\">%2</span><br>"
                 "<span style=\"color:%3; font-size:12px\">%4</span></p>")
                 .arg(primary, escaped(p.name), secondary, escaped(p.desc));
    }
    h += QStringLiteral("<p style=\"color:%1; font-size:12px; margin-top:14px\">%2</p>")
             .arg(secondary, escaped(kHelpFooter));
    return h;
}

class HelpChevron final : public QWidget {
  public:
    explicit HelpChevron(QWidget* parent) : QWidget(parent) {
        // Mouse events pass through, so clicks and wheel scrolling reach the page under the
        // chevron.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(34);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        // The gradient runs from fully transparent at the top to nearly opaque at the bottom, in
        // the page's background grey, so text fades out under the arrow.
        g.setColorAt(0, QColor(30, 30, 30, 0));
        g.setColorAt(1, QColor(30, 30, 30, 250));
        p.fillRect(rect(), g);
        drawSymbol(p, Symbol::chevronDown, QRectF(width() / 2.0 - 13, height() - 22, 26, 18),
                   kSecondaryText);
    }
};

}  // namespace

HelpWindowView::HelpWindowView(model::WaveformViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPanelGrey);
    setPalette(pal);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    page_ = new QTextBrowser;
    page_->setFrameShape(QFrame::NoFrame);
    page_->setOpenLinks(false);
    page_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_->setStyleSheet(
        "QTextBrowser { background: rgb(30, 30, 30); color: rgb(232, 235, 237);"
        " padding: 14px 12px; }"
        "QScrollBar:vertical { background: transparent; width: 8px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,50); border-radius: 4px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }");
    auto* doc = page_->document();
    const qreal dpr = devicePixelRatioF();
    // Each name must match a symbol run that splitHelpText yields, because withSymbols builds
    // symbol:<name> sources from that run's text.
    for (const char* name : {"gearshape.fill", "eyedropper"}) {
        // As the waveform panel draws them: the gear on its green dot, the pipette plain.
        QPixmap pm(QSize(28, 28) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        if (std::string_view(name) == "gearshape.fill") {
            p.setPen(Qt::NoPen);
            p.setBrush(kStatusGreen);
            p.drawEllipse(QRectF(0, 0, 28, 28));
            drawSymbol(p, Symbol::gear, QRectF(5, 5, 18, 18), QColor(0, 0, 0, 115));
        } else {
            drawSymbol(p, Symbol::eyedropper, QRectF(2, 2, 24, 24), kPrimaryText);
        }
        // The painter is ended before the pixmap is converted, so the drawing is complete.
        p.end();
        doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("symbol:%1").arg(name)),
                         pm.toImage());
    }
    // Badges are registered before setHtml, so every step:N source in the page already has its
    // image.
    for (const auto& s : helpSections())
        doc->addResource(QTextDocument::ImageResource,
                         QUrl(QStringLiteral("step:%1").arg(s.number)),
                         stepBadge(s.number, dpr).toImage());
    page_->setHtml(pageHtml());
    col->addWidget(page_);

    // The chevron is a child of the view, not of the layout. refreshNeedsScroll positions it by
    // hand, and it stays hidden until the first measurement.
    chevron_ = new HelpChevron(this);
    chevron_->hide();
    // A reflow of the document, for instance after a width change, re-evaluates the chevron.
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { refreshNeedsScroll(); });
}

void HelpWindowView::refreshNeedsScroll() {
    const double content = page_->document()->size().height();
    // Compares the laid-out document height with the viewport's height, not with the widget's.
    needsScroll_ = helpNeedsScroll(content, page_->viewport()->height());
    // The chevron spans the full width along the bottom edge and is raised above the page each
    // time.
    chevron_->setGeometry(0, height() - chevron_->height(), width(), chevron_->height());
    chevron_->setVisible(needsScroll_);
    chevron_->raise();
}

void HelpWindowView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    refreshNeedsScroll();
}

void HelpWindowView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Deferred to the event loop, so the measurement runs after the show has been handled.
    QTimer::singleShot(0, this, [this] { refreshNeedsScroll(); });
}

}  // namespace brontel::ui
