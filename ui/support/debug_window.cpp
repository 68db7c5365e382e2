/*
 * Builds a separate top-level window with five sections: plug-in connection, bounce work folder,
 * diagnostic logging, fresh start and system info. Three subscriptions keep the connection label
 * and the clear and copy button titles in step with the view model and state_. The folder rows are
 * refreshed at construction, on each show, and after every folder change. The free-space line is
 * computed on a detached thread and handed back through a shared Relay guarded by its mutex.
 * refreshTick_ lets a newer refresh discard older results, and the destructor marks the relay
 * empty so late workers drop theirs.
 */
#include "ui/support/debug_window.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/main_queue.h"
#include "base/paths.h"
#include "base/preferences.h"
#include "model/preference_keys.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"
#include "support/system_log.h"

namespace brontel::ui {
namespace {

// Qt reads the std::string as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The header's ladybug, drawn so it needs no icon theme.
QPixmap ladybugIcon(int size, qreal dpr) {
    // Sized in device pixels, then tagged with the ratio, so it lays out at size logical pixels;
    // for example, 28 at ratio 2 gives a 56 by 56 pixmap shown as 28 by 28.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every coordinate is a fraction of s, so the drawing scales; at 28 the shell spans x from
    // 3.92 to 24.08.
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRectF(s * 0.36, s * 0.06, s * 0.28, s * 0.26));  // head
    p.setBrush(QColor(214, 40, 40));
    p.drawEllipse(QRectF(s * 0.14, s * 0.2, s * 0.72, s * 0.74));  // shell
    p.setPen(QPen(QColor(20, 20, 20), s * 0.05));
    p.drawLine(QPointF(s * 0.5, s * 0.22), QPointF(s * 0.5, s * 0.93));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    // Four spots mirrored about the centre line, each with a radius of 0.07 of the size.
    for (auto [x, y] : {std::pair{0.33, 0.42}, {0.67, 0.42}, {0.3, 0.68}, {0.7, 0.68}})
        p.drawEllipse(QPointF(s * x, s * y), s * 0.07, s * 0.07);
    return pixmap;
}

QLabel* sectionTitle(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    // One point above the widget's default size.
    font.setPointSizeF(font.pointSizeF() + 1);
    label->setFont(font);
    return label;
}

QLabel* paragraph(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Selectable, so users can copy a path or a message.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A button at the start of its own row.
void addButtonRow(QVBoxLayout* layout, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
}

QString unavailableFolderWarning(const std::string& chosen) {
    return q("Your chosen folder is not available right now (" + chosen + "); " +
             "bounces are going to the system temporary folder instead. Remount " +
             "the volume, or pick another folder.");
}

// Usable means non-empty, an existing directory and writable according to access(); the error_code
// overload makes is_directory return false instead of throwing.
bool isUsableFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec) &&
           ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

DebugWindow::DebugWindow(std::shared_ptr<model::WaveformViewModel> viewModel,
                         DebugWindowEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window),
      viewModel_(std::move(viewModel)),
      env_(std::move(environment)),
      state_(env_.mainQueue),
      relay_(std::make_shared<Relay>()) {
    relay_->window = this;
    relay_->queue = &env_.mainQueue;
    setWindowTitle("Brontel: Debug");
    setMinimumWidth(520);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(ladybugIcon(28, devicePixelRatioF()));
    header->addWidget(icon);
    auto* title = sectionTitle("Brontel: Debug");
    QFont big = title->font();
    // Three points above sectionTitle's size, so four above the default.
    big.setPointSizeF(big.pointSizeF() + 3);
    title->setFont(big);
    header->addWidget(title);
    header->addStretch();
    root->addLayout(header);

    // 1. Connection.
    root->addWidget(sectionTitle("Pro Tools Connection"));
    auto* connectionRow = new QGridLayout;
    connectionRow->addWidget(new QLabel("Plugin (IPC)"), 0, 0);
    connection_ = new QLabel;
    connectionRow->addWidget(connection_, 0, 1);
    connectionRow->setColumnStretch(1, 1);
    root->addLayout(connectionRow);
    root->addWidget(separator());

    // 2. Bounce work folder.
    root->addWidget(sectionTitle("Bounce Work Folder"));
    root->addWidget(paragraph(
        "Learning a waveform writes a temporary bounce here. It can reach a few gigabytes for a "
        "long or 5.1 selection. Brontel reads it and then deletes it, and checks there is room "
        "before each Learn. Point it at a work drive if your system disk is tight."));
    auto* folderRows = new QGridLayout;
    folderRows->addWidget(new QLabel("Current folder"), 0, 0, Qt::AlignTop);
    // A paragraph, so long paths wrap and can be selected.
    currentFolder_ = paragraph("");
    folderRows->addWidget(currentFolder_, 0, 1);
    folderRows->addWidget(new QLabel("Free space"), 1, 0);
    freeSpace_ = new QLabel;
    folderRows->addWidget(freeSpace_, 1, 1);
    folderRows->setColumnStretch(1, 1);
    folderRows->setHorizontalSpacing(16);
    root->addLayout(folderRows);
    folderWarning_ = paragraph("");
    folderWarning_->setStyleSheet("color: #b35900;");
    // Starts hidden; only refreshFolderRows and useChosenFolder show it.
    folderWarning_->hide();
    root->addWidget(folderWarning_);
    auto* folderButtons = new QHBoxLayout;
    auto* choose = new QPushButton("Choose Folder…");
    auto* useDefault = new QPushButton("Use Default");
    auto* refresh = new QPushButton;
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setToolTip("Refresh");
    refresh->setAccessibleName("Refresh");
    folderButtons->addWidget(choose);
    folderButtons->addWidget(useDefault);
    folderButtons->addWidget(refresh);
    folderButtons->addStretch();
    root->addLayout(folderButtons);
    connect(choose, &QPushButton::clicked, this, [this] { chooseFolder(); });
    connect(useDefault, &QPushButton::clicked, this, [this] { useDefaultFolder(); });
    connect(refresh, &QPushButton::clicked, this, [this] {
        // The tick is bumped before refreshing, so a free-space result still in flight from an
        // earlier refresh is discarded.
        ++refreshTick_;
        refreshFolderRows();
    });
    root->addWidget(separator());

    // 3. Diagnostic logging.
    root->addWidget(sectionTitle("Diagnostic Logging"));
    root->addWidget(paragraph(
        "Only turn this on if asked to by support. It records detailed timing information about "
        "the Pro Tools bus/track setup to a local file, to help diagnose an issue you're "
        "seeing."));
    logging_ = new QCheckBox("Enable diagnostic logging");
    // The box is checked before the connect below, so setting the stored value here does not write
    // the preference back.
    logging_->setChecked(env_.preferences.boolOr(support::DiagnosticLog::kEnabledKey, false));
    connect(logging_, &QCheckBox::toggled, this,
            [this](bool on) { env_.preferences.setBool(support::DiagnosticLog::kEnabledKey, on); });
    root->addWidget(logging_);
    root->addWidget(
        paragraph("Reproduce the issue, then use the button below to find the log "
                  "file and attach it to your message."));
    auto* reveal = new QPushButton("Reveal Log Folder in Finder");
    connect(reveal, &QPushButton::clicked, this, [this] { revealLogFolder(); });
    addButtonRow(root, reveal);
    root->addWidget(separator());

    // 4. Maintenance.
    root->addWidget(sectionTitle("Maintenance"));
    root->addWidget(paragraph(
        "A fresh start erases every setting of Brontel (window layout, colours, lookahead and "
        "all the others), then quits and opens it again as on its first launch."));
    // No text here; the confirmSub_ subscription sets it from state_.confirmClearPrefs.
    clearButton_ = new QPushButton;
    connect(clearButton_, &QPushButton::clicked, this, [this] { clickClearPreferences(); });
    addButtonRow(root, clearButton_);
    root->addWidget(separator());

    // 5. System information.
    root->addWidget(sectionTitle("System Info"));
    copyButton_ = new QPushButton;
    connect(copyButton_, &QPushButton::clicked, this, [this] { copySystemInfo(); });
    addButtonRow(root, copyButton_);
    root->addStretch();

    // The subscriptions are members, so they are held for the window's lifetime.
    connectedSub_ = viewModel_->pluginConnected.subscribe([this](const bool& connected) {
        connection_->setText(connected ? "Connected" : "Not connected");
    });
    confirmSub_ = state_.confirmClearPrefs.subscribe([this](const bool& confirming) {
        clearButton_->setText(q(support::clearPreferencesTitle(confirming)));
    });
    copiedSub_ = state_.justCopied.subscribe([this](const bool& copied) {
        copyButton_->setText(q(support::copySystemInfoTitle(copied)));
    });
    refreshFolderRows();
}

// Clearing the pointer under the mutex means a worker either posts before this point, and the
// posted task then finds null, or finds null and posts nothing.
DebugWindow::~DebugWindow() {
    std::lock_guard lock(relay_->mutex);
    relay_->window = nullptr;
}

void DebugWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Refreshed on each show, since the folder or its volume may have changed while the window was
    // closed.
    refreshFolderRows();
}

void DebugWindow::refreshFolderRows() {
    // Shows the folder the view model reports, which may not be the chosen one; the warning below
    // flags a chosen folder that is set but unusable.
    currentFolder_->setText(q(viewModel_->bounceWorkDirectory().string()));
    const std::string chosen =
        env_.preferences.getString(model::prefs::kBounceWorkDirectory).valueOr(std::string());
    // An empty choice means the default folder, so no warning is shown.
    if (!chosen.empty() && !isUsableFolder(chosen)) {
        folderWarning_->setText(unavailableFolderWarning(chosen));
        folderWarning_->show();
    } else {
        folderWarning_->hide();
    }
    // statvfs on a sleeping network volume can take seconds: never on the main thread.
    const int tick = refreshTick_;
    // A weak pointer, so the worker never keeps the view model alive; it gives up if the model is
    // already gone.
    std::weak_ptr<const model::WaveformViewModel> weakModel = viewModel_;
    std::thread([weakModel, relay = relay_, tick] {
        auto model = weakModel.lock();
        if (!model) return;
        std::optional<std::string> line = model->bounceVolumeFreeSpaceLine();
        // The model is released before taking the relay lock.
        model.reset();
        // The lock covers both the check and the post, so the destructor cannot clear the window
        // between them.
        std::lock_guard lock(relay->mutex);
        if (!relay->window) return;
        relay->queue->post([relay, tick, line] {
            // Main thread: the window is either still there or marked gone.
            DebugWindow* window = relay->window;
            if (window && tick == window->refreshTick_)
                window->freeSpace_->setText(line ? q(*line) : QString("—"));
        });
    }).detach();
}

bool DebugWindow::useChosenFolder(const QString& path) {
    const std::string chosen = path.toStdString();
    // A refused path leaves the stored preference untouched and returns false.
    if (!isUsableFolder(chosen)) {
        folderWarning_->setText(unavailableFolderWarning(chosen));
        folderWarning_->show();
        return false;
    }
    env_.preferences.setString(model::prefs::kBounceWorkDirectory, chosen);
    // The tick is bumped so an older free-space result cannot overwrite the new folder's line.
    ++refreshTick_;
    refreshFolderRows();
    return true;
}

void DebugWindow::useDefaultFolder() {
    // With the key removed, the next refresh reads an empty choice and hides the warning.
    env_.preferences.remove(model::prefs::kBounceWorkDirectory);
    ++refreshTick_;
    refreshFolderRows();
}

void DebugWindow::chooseFolder() {
    // Opens in the current bounce folder and deletes itself on close; open() does not block, and
    // the result arrives through fileSelected.
    auto* dialog =
        new QFileDialog(this, "Choose Folder…", q(viewModel_->bounceWorkDirectory().string()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, "Use This Folder");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { useChosenFolder(path); });
    dialog->open();
}

void DebugWindow::revealLogFolder() {
    const auto folder = base::userLogDirectory();
    std::error_code ec;
    // Creates the folder if it is missing, with errors swallowed by the error_code, then asks the
    // desktop to open it either way.
    std::filesystem::create_directories(folder, ec);
    QDesktopServices::openUrl(QUrl::fromLocalFile(q(folder.string())));
}

void DebugWindow::copySystemInfo() {
    const std::string text =
        support::systemInfoText(env_.appVersion, env_.osDescription,
                                env_.proToolsVersion ? env_.proToolsVersion() : std::nullopt);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(q(text));
    // The copy button's title follows state_.justCopied through copiedSub_.
    state_.noteCopied();
}

void DebugWindow::clickClearPreferences() {
    // Does nothing unless the state reports that the user has confirmed.
    if (!state_.clickClearPreferences()) return;
    const bool started =
        support::freshStart(env_.preferences, ::getpid(), env_.relaunchCommand,
                            [](std::string_view line) { support::systemLog(line); });
    // Quits only when the fresh start began and a quit callback was supplied.
    if (started && env_.quit) env_.quit();
}

QString DebugWindow::connectionText() const {
    return connection_->text();
}
QString DebugWindow::currentFolderText() const {
    return currentFolder_->text();
}
QString DebugWindow::freeSpaceText() const {
    return freeSpace_->text();
}
QString DebugWindow::folderWarningText() const {
    // Returns the text when the label is visible or merely not hidden, such as before the window
    // is shown; otherwise it returns an empty string.
    return folderWarning_->isVisible() || !folderWarning_->isHidden() ? folderWarning_->text()
                                                                      : QString();
}
QString DebugWindow::clearButtonText() const {
    return clearButton_->text();
}
QString DebugWindow::copyButtonText() const {
    return copyButton_->text();
}
bool DebugWindow::loggingSwitchOn() const {
    return logging_->isChecked();
}
void DebugWindow::setLoggingSwitch(bool on) {
    logging_->setChecked(on);
}

}  // namespace brontel::ui
