/*
 * Shows the packaged FAQ page in a window that is built lazily, with a text browser that sends
 * every clicked link to the controller. show() builds only when no window exists yet. A failed
 * build logs a line and opens the online FAQ, and the next show tries again. linkClicked keeps
 * navigation that faqNavigation classes as staying inside in the browser and hands anything else
 * to openExternally. The opener and the logger are replaceable function members that the
 * constructor sets to defaults.
 */
#include "ui/faq_window.h"

#include <syslog.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "ui/core/faq_rules.h"
#include "ui/ui_style.h"

namespace brontel::ui {

std::filesystem::path applicationDataDirectory() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("BRONTEL_DATA_DIR"); dir && *dir) return dir;
    const std::filesystem::path exe = QCoreApplication::applicationDirPath().toStdString();
    // Example: an executable in prefix/bin gives prefix/share/brontel.
    return exe.parent_path() / "share" / "brontel";
}

FaqWindowController::FaqWindowController(std::filesystem::path dataDirectory, QObject* parent)
    : QObject(parent), dataDirectory_(std::move(dataDirectory)) {
    openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    systemLog = [](std::string_view line) {
        // Copied because a string_view need not be NUL-terminated. It is passed through "%s" so
        // its text is never read as a format.
        const std::string text(line);
        ::syslog(LOG_USER | LOG_WARNING, "%s", text.c_str());
    };
}

FaqWindowController::~FaqWindowController() = default;

bool FaqWindowController::build() {
    const auto page = faqPage(dataDirectory_);
    // Without the page nothing is created, so window_ stays null and a later show() calls build()
    // again.
    if (!page) return false;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page->string()));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("produit"), qtext(kFaqProduit));
    url.setQuery(query);

    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(qtext(kFaqWindowTitle));
    window_->setMinimumSize(kFaqMinWidth, kFaqMinHeight);
    window_->resize(760, 640);
    const QColor site(kSiteBackground[0], kSiteBackground[1], kSiteBackground[2]);
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, site);
    pal.setColor(QPalette::Base, site);
    pal.setColor(QPalette::Text, QColor(226, 229, 233));
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    auto* col = new QVBoxLayout(window_.get());
    col->setContentsMargins(0, 0, 0, 0);
    browser_ = new QTextBrowser;
    browser_->setFrameShape(QFrame::NoFrame);
    browser_->setPalette(pal);
    browser_->setStyleSheet(QStringLiteral(
        "QTextBrowser { background: rgb(16, 18, 22); padding: 0 8px; }"
        "QScrollBar:vertical { background: rgb(16, 18, 22); width: 10px; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 5px;"
        " min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // Every link comes through here first.
    browser_->setOpenLinks(false);
    // Relative resources of the page are looked up in the page's own folder.
    browser_->setSearchPaths({QString::fromStdString(page->parent_path().string())});
    connect(browser_, &QTextBrowser::anchorClicked, this, &FaqWindowController::linkClicked);
    browser_->setSource(url);
    col->addWidget(browser_);

    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    // With no screen at all, the window keeps its default position.
    if (screen) {
        QRect frame(QPoint(0, 0), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    // Counts successful builds. show() allows only one while the window exists.
    ++builds_;
    return true;
}

void FaqWindowController::show() {
    if (!window_ && !build()) {
        if (systemLog) systemLog(kFaqMissingLine);
        if (openExternally) openExternally(QUrl(qtext(kOnlineFaqUrl)));
        return;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void FaqWindowController::linkClicked(const QUrl& url) {
    // A relative link is resolved against the page currently shown before it is classified.
    const QUrl resolved = browser_->source().resolved(url);
    if (faqNavigation(resolved.scheme().toStdString()) == FaqNavigation::stayInside) {
        // A pure fragment such as "#colors" only scrolls and keeps the current page loaded.
        if (url.scheme().isEmpty() && url.path().isEmpty() && !url.fragment().isEmpty())
            browser_->scrollToAnchor(url.fragment());
        else
            browser_->setSource(resolved);
        return;
    }
    // The original, unresolved URL is handed on.
    if (openExternally) openExternally(url);
}

}  // namespace brontel::ui
