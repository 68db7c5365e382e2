// A windowed Brontel whose user asks the debug window for a fresh start as soon as it is up. The
// delegate is made as the program makes it; only the relaunch command points at the real program
// (argv[1]), so that the copy that comes back is `brontel` itself. Before launching it leaves a
// stored setting behind, which the fresh start must wipe.
#include <QApplication>
#include <QTimer>
#include <memory>

#include "app/windowed_app.h"
#include "model/preference_keys.h"
#include "platform/linux/single_instance.h"
#include "platform/qt/qsettings_preferences.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string relaunch = argv[1];
    brontel::platform::SingleInstance instance;
    if (instance.acquireOrHandOver() != brontel::platform::SingleInstance::Outcome::first) return 3;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    {
        brontel::platform::QSettingsPreferences store;
        store.setValue(brontel::model::prefs::kHasLaunchedBefore, true);
        store.setValue(brontel::model::prefs::kWaveformWindowFrame, "{{300, 400}, {820, 130}}");
    }
    auto delegate = std::make_unique<brontel::app::AppDelegate>();
    delegate->relaunchCommand = {relaunch};
    delegate->applicationDidFinishLaunching();
    QTimer::singleShot(500, [&] {
        delegate->viewModel().debugPanelVisible.set(true);
        QTimer::singleShot(500, [&] {
            if (!delegate->debugView()) std::exit(4);
            delegate->debugView()->clickClearPreferences();
            delegate->debugView()->clickClearPreferences();
        });
    });
    const int status = QApplication::exec();
    delegate->applicationWillTerminate();
    delegate.reset();
    return status;
}
