// brontel-waveform-view: the application's core (view model, plug-in socket server) with one plain
// window showing the waveform view, so the picture can be watched and screenshotted before the
// application's own panel exists.
#include <signal.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/headless_app.h"
#include "model/waveform_view_model.h"
#include "render/gl/waveform_view.h"

namespace {

// Printed to stdout for --help and to stderr after a bad size or an unknown option; both error
// paths then exit with status 2.
constexpr char kUsage[] =
    "Usage: brontel-waveform-view [--size WxH] [--quit-after SECONDS] [--screenshot FILE.png]\n"
    "                             [--bars] [--timer-link]\n"
    "  Serves the companion plug-in like `brontel --headless` and shows its waveform.\n"
    "  --size WxH         window size in points (default 820x130)\n"
    "  --quit-after S     quit after S seconds\n"
    "  --screenshot FILE  with --quit-after: save the window as a PNG just before quitting\n"
    "  --bars             never draw through tiles\n"
    "  --timer-link       pace with a timer at the screen's refresh rate, not X Present\n";

// The panel's dark backdrop at the user's background opacity; the waveform view is composed
// over it.
class Backdrop final : public QWidget {
  public:
    // The subscription skips the current value, so only later opacity changes call update(); the
    // first paint comes from show(). WA_TranslucentBackground lets the fill's alpha show the
    // desktop through the window.
    explicit Backdrop(brontel::model::WaveformViewModel& vm) : vm_(vm) {
        setAttribute(Qt::WA_TranslucentBackground);
        sub_ = vm_.backgroundOpacity.subscribe([this](double) { update(); }, {.skipCurrent = true});
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The clamp keeps the alpha in 0…1 and the max raises it to at least 0.85: an opacity of
        // 0.3 paints at alpha 0.85, while 0.95 paints at 0.95.
        const double opacity = std::clamp(vm_.backgroundOpacity(), 0.0, 1.0);
        // Never fully see-through here: there is no video under this window.
        p.fillRect(rect(), QColor::fromRgbF(0.06f, 0.07f, 0.09f,
                                            static_cast<float>(std::max(opacity, 0.85))));
    }

  private:
    brontel::model::WaveformViewModel& vm_;
    brontel::base::Subscription sub_;
};

// Both numbers must convert, and each must be positive and within 10000 wide by 4000 high.
// "820x130" passes, "820" fails with one conversion and "0x100" fails the bound. Text after the
// height is ignored, so "820x130px" also passes.
bool parseSize(const char* text, int& w, int& h) {
    return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 10000 && h <= 4000;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 820, height = 130;
    double quitAfter = 0;
    std::string screenshot;
    brontel::render::gl::WaveformView::Options options;
    // Options that take a value match only when another argument follows. A trailing "--size" with
    // nothing after it matches no branch and is reported as an unknown option.
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--size") == 0 && more) {
            if (!parseSize(argv[++i], width, height)) {
                std::fprintf(stderr, "brontel-waveform-view: bad size %s\n%s", argv[i], kUsage);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--quit-after") == 0 && more) {
            // atof yields 0 for text that is not a number, and the quitAfter > 0 test below then
            // arms no timer.
            quitAfter = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && more) {
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--bars") == 0) {
            options.disableTiles = true;
        } else if (std::strcmp(argv[i], "--timer-link") == 0) {
            options.timerLinkOnly = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "brontel-waveform-view: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }

    // QApplication is built only after parsing, so --help and option errors return before any
    // window system setup.
    QApplication application(argc, argv);
    application.setApplicationName("Brontel");
    ::signal(SIGINT, [](int) { QCoreApplication::exit(0); });
    ::signal(SIGTERM, [](int) { QCoreApplication::exit(0); });

    // The core is launched before the window is built on its view model. terminate() runs only
    // after the event loop returns.
    brontel::app::ApplicationCore core;
    core.launch();

    Backdrop window(core.viewModel());
    window.setWindowTitle("Brontel — waveform");
    // The layout and the view take the window as their parent, so the window owns and deletes
    // them. Zero margins let the GL view cover the whole backdrop.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // shared_from_this needs the view model to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    auto* view = new brontel::render::gl::WaveformView(
        std::shared_ptr<brontel::model::WaveformViewModel>(core.viewModel().shared_from_this()),
        options, &window);
    layout->addWidget(view);
    window.resize(width, height);
    window.show();

    // One shot after quitAfter seconds, so 2.5 becomes 2500 ms. The lambda captures by reference,
    // which holds because the captured locals outlive exec(). --screenshot on its own is ignored,
    // because only this timer saves the file.
    if (quitAfter > 0) {
        QTimer::singleShot(static_cast<int>(quitAfter * 1000), &application, [&] {
            if (!screenshot.empty()) {
                // Only the GL view's framebuffer is grabbed, not the Backdrop around it. It is
                // drawn over an opaque fill in the backdrop's colour, so transparent pixels in the
                // PNG come out as the panel colour.
                const QImage image = view->grabFramebuffer();
                QImage composed(image.size(), QImage::Format_ARGB32_Premultiplied);
                composed.fill(QColor::fromRgbF(0.06f, 0.07f, 0.09f, 1.0f));
                QPainter(&composed).drawImage(0, 0, image);
                if (!composed.save(QString::fromStdString(screenshot))) {
                    std::fprintf(stderr, "brontel-waveform-view: cannot write %s\n",
                                 screenshot.c_str());
                }
            }
            QCoreApplication::exit(0);
        });
    }
    // Returns the code passed to exit(): 0 from the quit timer or from the SIGINT and SIGTERM
    // handlers.
    const int status = QApplication::exec();
    core.terminate();
    return status;
}
