/*
 * Shows native message boxes for the crash offer and the update notice. runAlert turns a list of
 * button titles into the index of the button clicked, with one index reserved for the answer that
 * does nothing. showReport writes the report into the temporary folder and then asks the desktop
 * to open that copy.
 */
#include "ui/support/support_alerts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>

namespace brontel::ui {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// `safe` is the answer that does nothing: Esc picks it.
int runAlert(const std::string& message, const std::string& informative,
             const std::vector<std::string>& buttons, size_t safe) {
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowIcon(QApplication::windowIcon());
    box.setText(q(message));
    box.setInformativeText(q(informative));
    std::vector<QAbstractButton*> added;
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Only the do-nothing button gets RejectRole; every other button gets AcceptRole.
        const auto role = i == safe ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        added.push_back(box.addButton(q(buttons[i]), role));
    }
    if (safe < added.size()) box.setEscapeButton(added[safe]);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.raise();
    box.activateWindow();
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    // No listed button was clicked, for example when the box was closed some other way, so the
    // do-nothing answer is returned.
    return static_cast<int>(safe);
}

}  // namespace

int CrashPromptAlerts::ask(const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
    // Index 0 is the do-nothing answer, so the first title in buttons must be the choice that
    // changes nothing.
    return runAlert(message, informative, buttons, 0);
}

void CrashPromptAlerts::showReport(const std::string& content, const std::string& filename) {
    const QString path = QDir(QDir::tempPath()).filePath(q(filename));
    // QSaveFile replaces path only on commit, so the viewer never opens a half-written report; if
    // open or commit fails, nothing is opened.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QByteArray::fromStdString(content));
    if (!file.commit()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void showUpdateAlert(const support::UpdateChecker& checker, const std::string& latestVersion,
                     const std::string& downloadURL) {
    const int answer =
        runAlert("A new version is available",
                 support::updateAvailableText(latestVersion, checker.runningVersion()),
                 {"Download", "Later"}, 1);
    // Later (index 1) is the do-nothing answer. Only Download opens an address, and it is the one
    // checker.safeDownloadURL returns, not downloadURL itself.
    if (answer == 0) QDesktopServices::openUrl(QUrl(q(checker.safeDownloadURL(downloadURL))));
}

}  // namespace brontel::ui
