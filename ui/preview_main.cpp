// Shows one of the program's secondary windows over a view model in a chosen state, and
// optionally saves a picture of it: for looking at the windows without the whole application.
//
//   brontel-ui-preview --window settings|settings-sync|settings-colors|help|learning|summary|
//                               summary-failed|faq
//                      [--shot file.png] [--screen-shot file.png] [--data-dir folder]
// --shot saves the window's own picture; --screen-shot the whole screen (the colour editor beside
// the panel).

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "base/clock.h"
#include "base/preferences.h"
#include "model/waveform_view_model.h"
#include "platform/qt/qt_main_queue.h"
#include "ui/settings_window_view.h"

#include "ui/faq_window.h"
#include "ui/help_window_view.h"
#include "ui/learning_overlay.h"

using namespace brontel;

// Parses the command line, builds a view model with in-memory preferences and a plug-in already
// greeted and ready, then picks a window by --window. The settings and help windows share one path
// at the end that shows them and arms the optional --shot and --screen-shot timers. The learning
// overlay and the FAQ window instead run the event loop inside their own branch, because their
// controllers are locals there and must outlive app.exec(). An unknown name leaves no window and
// exits with code 2.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"window", "Which window.", "name", "settings"});
    parser.addOption({"shot", "Save a picture of the window there, then quit.", "file"});
    parser.addOption({"screen-shot", "Save a picture of the whole screen, then quit.", "file"});
    parser.addOption({"height", "Height of the settings or help window.", "points", "945"});
    parser.addOption({"data-dir", "The application's data folder (holding FAQ/).", "folder"});
    parser.process(app);

    // Declared before vm, so C++ destroys the queue and preferences only after the view model that
    // was built with them.
    platform::QtMainQueue queue;
    base::InMemoryPreferences prefs;
    auto vm = model::WaveformViewModel::create(
        {queue, base::SystemHostClock::instance(), base::SystemWallClock::instance(), prefs});
    // A connected plug-in with a learned waveform: every control of the panel is live.
    vm->pluginHello("Dial 1");
    vm->updatePluginState("ready");
    vm->pluginTrackName = std::string("Dial 1");
    vm->dataSource = model::DataSource::plugin;
    vm->syncOffsetMs = 35.0;
    vm->skipLearnSuccessConfirmation = false;

    const QString which = parser.value("window");
    std::unique_ptr<QWidget> window;
    if (which == "settings" || which == "settings-sync" || which == "settings-colors") {
        auto* view = new ui::SettingsWindowView(*vm);
        view->setWindowTitle("Brontel: Settings");
        // --height defaults to 945 points; toInt() gives 0 for text that is not a number.
        view->resize(355, parser.value("height").toInt());
        view->move(300, 60);
        if (which == "settings-sync")
            QTimer::singleShot(0, view, [view] { view->syncOffsetButton()->click(); });
        if (which == "settings-colors")
            QTimer::singleShot(100, view,
                               [&vm] { vm->activeColorTarget = model::ColorTarget::waveform; });
        window.reset(view);
    } else if (which == "help") {
        auto* view = new ui::HelpWindowView(*vm);
        view->setWindowTitle("Brontel: Getting Started");
        view->resize(355, parser.value("height").toInt());
        // With BRONTEL_PREVIEW_DUMP set, the help page's HTML goes to standard output before the
        // window shows.
        if (qEnvironmentVariableIsSet("BRONTEL_PREVIEW_DUMP"))
            std::printf("%s\n", qPrintable(view->page()->toHtml()));
        window.reset(view);
    } else if (which == "learning" || which == "summary" || which == "summary-failed") {
        // A local of this branch, which is why the branch calls app.exec() itself instead of
        // falling through to the shared path below.
        ui::LearningOverlayController overlay(*vm);
        if (which == "learning") {
            // 42 % with the plug-in scanning gives the learning page with a partly filled bar.
            vm->learnProgressPct = 42;
            vm->updatePluginState("scanning");
        } else {
            // "summary" is a success with an empty reason; "summary-failed" a failure carrying the
            // lost-plug-in reason.
            vm->learnSummary = model::LearnSummary{
                which == "summary",
                which == "summary" ? "" : std::string(model::kLearnLostPluginReason)};
        }
        // Applies the visibility rule to the inputs just set, which brings the panel up in the
        // chosen mode.
        overlay.evaluate();
        if (const auto shot = parser.value("shot"); !shot.isEmpty()) {
            // 900 ms gives the overlay time to appear before its picture is taken; --screen-shot
            // is not handled in this branch.
            QTimer::singleShot(900, [&overlay, shot] {
                overlay.panel()->grab().save(shot);
                QApplication::quit();
            });
        }
        return app.exec();
    } else if (which == "faq") {
        // An absent --data-dir gives an empty folder path.
        ui::FaqWindowController faq(parser.value("data-dir").toStdString());
        faq.show();
        if (const auto shot = parser.value("shot"); !shot.isEmpty()) {
            QTimer::singleShot(600, [&faq, shot] {
                faq.window()->grab().save(shot);
                QApplication::quit();
            });
        }
        return app.exec();
    }
    // Reached with an empty window only when the name matched none of the branches.
    if (!window) {
        std::fprintf(stderr, "unknown window: %s\n", qPrintable(which));
        return 2;
    }
    window->show();
    // grabWindow(0) takes the whole primary screen 900 ms after showing, so windows beside the
    // view, such as the colour editor, appear too; a missing screen or failed save is reported.
    if (const auto shot = parser.value("screen-shot"); !shot.isEmpty()) {
        QTimer::singleShot(900, [shot] {
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen || !screen->grabWindow(0).save(shot))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(shot));
            QApplication::quit();
        });
    }
    // With both options given, this 600 ms timer fires first and quits, so only the window picture
    // is written.
    if (const auto shot = parser.value("shot"); !shot.isEmpty()) {
        // window is captured by reference; it lives in main's frame until app.exec() returns.
        QTimer::singleShot(600, [&window, shot] {
            if (!window->grab().save(shot))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(shot));
            QApplication::quit();
        });
    }
    return app.exec();
}
