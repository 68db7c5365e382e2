// The learn on real helper processes (small shell scripts, and the ptsl_learn stand-in), real
// work folders and real WAV files; the 400 ms progress watch in virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/manual_main_queue.h"
#include "base/paths.h"
#include "base/preferences.h"
#include "common/temp_dir.h"
#include "learn/bounce_ingest.h"
#include "learn/bounce_volume.h"
#include "learn/wav_bytes.h"
#include "link/plugin_messages.h"
#include "model/waveform_view_model.h"
#include "support/diagnostic_log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brontel::learn::PtslExecutable;
using brontel::model::LearnSummary;
using brontel::model::WaveformViewModel;
using brontel::testing::readFile;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::writeFile;
namespace wav = brontel::testing::wav;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The first message the plug-in gets once a learn is accepted; several tests expect it alone in
// sent_ while the helper is still running.
constexpr char kLearnStarted[] = R"({"type":"learn_started"})";
// Binary mebibyte: 600 * kMiB is 629,145,600 bytes, which the refusal texts print as 629.1 MB.
constexpr int64_t kMiB = 1024 * 1024;

// Poses as the bounce folder's disk.
class FakeVolume final : public brontel::learn::BounceVolume {
  public:
    // Keeps the folder it was asked about, so tests can check that the space rule looks at the
    // bounce work folder; asked is mutable because this method is const.
    brontel::learn::VolumeCapacity capacity(const fs::path& folder) const override {
        asked = folder;
        return space;
    }
    std::optional<std::string> name(const fs::path&) const override { return volumeName; }

    // The default of 50,000,000,000 bytes, with no first figure, is far above any threshold the
    // tests reach, so no learn is refused for space unless a test lowers it.
    brontel::learn::VolumeCapacity space{std::nullopt, 50'000'000'000};
    // A volume name by default; when it is reset, the messages say "the disk" instead.
    std::optional<std::string> volumeName = "Scratch";
    mutable fs::path asked;
};

// Mono 48 kHz 16-bit: `seconds` of a constant level (exact in 16 bits for 0.5 and 0.25).
std::string levelWav(double seconds, double level, double secondLevel) {
    wav::Format f{wav::Encoding::pcm16, 1, 48000, false};
    // The split is at the midpoint: levelWav(1.0, 0.5, 0.25) gives 48,000 frames, 24,000 at 0.5
    // and then 24,000 at 0.25, which the reader turns into fifty columns of each.
    const auto frames = static_cast<size_t>(seconds * 48000);
    std::vector<double> samples(frames);
    for (size_t i = 0; i < frames; ++i) samples[i] = i < frames / 2 ? level : secondLevel;
    return wav::file(f, samples);
}

class LearnWorkflowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log is on and written under the temp folder so tests can read its lines back; the
        // work folder is created and stored as the preference before the view model exists, so its
        // bounce folder resolves to work_.
        prefs_.setBool("diagnosticLoggingEnabled", true);
        brontel::support::DiagnosticLog::configure({.preferences = &prefs_,
                                                    .hostClock = &queue_.hostClock(),
                                                    .wallClock = &queue_.wallClock(),
                                                    .directory = tmp_.path() / "log"});
        fs::create_directories(work_);
        prefs_.setString("bounceWorkDirectory", work_.string());
        vm_ = WaveformViewModel::create({queue_, queue_.hostClock(), queue_.wallClock(), prefs_});
        // Every message meant for the plug-in is captured in sent_ instead.
        vm_->sendToPlugin = [this](const std::string& m) { sent_.push_back(m); };
        vm_->bounceVolume = volume_;
        // A connected plug-in with a track name is the normal starting state; tests that need a
        // refusal change these fields.
        vm_->pluginConnected = true;
        vm_->pluginTrackName = std::string("Dial 1");
        // Work queued during setup runs now, and its messages are dropped, so each test sees only
        // its own messages.
        queue_.runUntilIdle();
        sent_.clear();
    }
    void TearDown() override {
        // Stops a helper still running, so no test leaves one behind.
        vm_.reset();
        // Reset only after the view model is gone, so anything it logs while being destroyed still
        // reaches this test's log.
        brontel::support::DiagnosticLog::configure({});
    }

    // A helper script run as the packaged helper. It knows its bounce file as $WAV.
    void useHelper(const std::string& body) {
        // The path is always the same, so a later useHelper replaces the earlier script;
        // findLearnHelper returns it on the next learn.
        const fs::path path = tmp_ / "helper" / "ptsl_learn";
        fs::create_directories(path.parent_path());
        // The prologue writes each argument on its own line to the args file for helperArguments,
        // then walks the arguments and keeps the one after --wav in $WAV.
        writeFile(path,
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > '" +
                      (tmp_ / "args").string() +
                      "'\n"
                      "WAV=; prev=\n"
                      "for a in \"$@\"; do [ \"$prev\" = --wav ] && WAV=$a; prev=$a; done\n" +
                      body);
        // owner_all makes the script executable; without it the helper could not start, as the
        // "helper cannot start" case shows.
        fs::permissions(path, fs::perms::owner_all);
        vm_->findLearnHelper = [path] { return PtslExecutable::compiled(path); };
    }
    // A shell line that waits until the test opens the gate `name`.
    std::string waitFor(const std::string& name) const {
        // The script polls every 10 ms for the gate file, so the test decides when the helper
        // moves on.
        return "until [ -e '" + (tmp_ / name).string() + "' ]; do sleep 0.01; done\n";
    }
    void open(const std::string& gate) const { writeFile(tmp_ / gate, ""); }

    // Runs the main queue (without moving its time) until `done`, a bounded number of rounds.
    bool pumpUntil(const std::function<bool()>& done) {
        // Sleeping between rounds gives the real helper process time to run; the 4000-round bound,
        // about 20 s of sleeping, keeps a hung helper from hanging the test.
        for (int round = 0; round < 4000; ++round) {
            queue_.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The helper has ended and its end has been handled.
    bool learnEnded() const { return !vm_->learnProcess && !vm_->bounceWatchArmé(); }
    // Then the bounce reader's outcome, when the helper succeeded.
    bool ingested() {
        // Waits until the helper's end has been handled, then blocks on the background reading,
        // and runs the queue again so the reader's result is applied before the test checks it.
        if (!pumpUntil([&] { return learnEnded(); })) return false;
        vm_->waitForLearnIngest();
        queue_.runUntilIdle();
        return true;
    }

    // Learn folders are found by their brontel_learn_ prefix inside work_; an empty list after a
    // learn shows that its folder was removed.
    std::vector<fs::path> learnFolders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(work_)) {
            if (e.path().filename().string().rfind("brontel_learn_", 0) == 0) {
                out.push_back(e.path());
            }
        }
        return out;
    }
    std::vector<std::string> sentOfType(const std::string& type) const {
        std::vector<std::string> out;
        for (const auto& m : sent_) {
            // Matches only messages whose JSON opens with the type key; a message with some other
            // key first is not counted.
            if (m.rfind("{\"type\":\"" + type + "\"", 0) == 0) out.push_back(m);
        }
        return out;
    }
    // Cuts everything up to the first "] ", the time columns, so lines compare as plain messages;
    // a line without that marker is kept whole.
    std::vector<std::string> logLines() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(tmp_.path() / "log" / "diagnostic_brontel.log"));
        for (std::string l; std::getline(in, l);) {
            const auto p = l.find("] ");
            out.push_back(p == std::string::npos ? l : l.substr(p + 2));
        }
        return out;
    }
    std::vector<std::string> logLinesStartingWith(const std::string& head) const {
        std::vector<std::string> out;
        for (auto& l : logLines()) {
            if (l.rfind(head, 0) == 0) out.push_back(l);
        }
        return out;
    }
    // One entry per argument the helper received, read back from the file the script prologue
    // wrote.
    std::vector<std::string> helperArguments() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(tmp_ / "args"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    TempDir tmp_;
    // Declared after tmp_, so tmp_ is already built when this initializer uses it.
    fs::path work_ = tmp_ / "bounces";
    brontel::base::InMemoryPreferences prefs_;
    brontel::base::ManualMainQueue queue_;
    std::shared_ptr<FakeVolume> volume_ = std::make_shared<FakeVolume>();
    std::vector<std::string> sent_;
    // Declared last, so it is destroyed first, before the queue, the preferences and the volume it
    // was given.
    std::shared_ptr<WaveformViewModel> vm_;
};

// ---- Before the helper runs ----

TEST_F(LearnWorkflowTest, WithoutPluginOrTrackNothingStartsAndNothingIsSent) {
    TempDir root;
    // The system root points at a temp folder, so each case can decide whether the plug-in bundle
    // exists.
    ScopedEnv systemRoot("BRONTEL_SYSTEM_ROOT", root.path().string());
    const fs::path bundle =
        root / "Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin/Contents";

    struct Case {
        const char* name;
        bool connected;
        std::string track;
        bool pluginInstalled;
        std::string reason;
    };
    const Case cases[] = {
        {"disconnected, plug-in installed", false, "Dial 1", true,
         "Brontel lost the connection to its plug-in. Make sure it's still inserted on a track in "
         "Pro Tools, then try again."},
        {"disconnected, no plug-in installed", false, "Dial 1", false,
         "No Brontel plug-in is installed on this Mac. Run the Brontel installer again, then "
         "restart Pro Tools."},
        {"no track name", true, "", true,
         "Brontel can't tell which track holds its plugin. Update the Brontel plugin, then reopen "
         "the session."},
    };
    // The helper would succeed, so any refusal here comes from the connection or the track name.
    useHelper("exit 0\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no bundle; only the pluginInstalled cases write back an
        // Info.plist, and that choice decides between the two disconnected texts.
        fs::remove_all(root.path() / "Library");
        if (c.pluginInstalled) {
            fs::create_directories(bundle);
            writeFile(bundle / "Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                      "<key>CFBundleShortVersionString</key><string>1.2.0</string></dict>"
                      "</plist>");
        }
        vm_->pluginConnected = c.connected;
        vm_->pluginTrackName = c.track;
        vm_->learnSummary = std::nullopt;
        // These refusals come before anything is sent: no learn_started, no start time, no watch
        // and no process.
        vm_->triggerOfflineLearn(1.0, 2.0);
        queue_.runUntilIdle();
        EXPECT_EQ(vm_->learnSummary(), (LearnSummary{false, c.reason}));
        EXPECT_TRUE(sent_.empty());
        EXPECT_FALSE(vm_->learnStartedAt.has_value());
        EXPECT_FALSE(vm_->bounceWatchArmé());
        EXPECT_FALSE(vm_->learnProcess);
    }
}

TEST_F(LearnWorkflowTest, EarlyRefusalsTellTheUserAndThePluginAndLeaveNoFolder) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<double> start, end;
        std::string reason;
    };
    // The script is written without execute permission, so findLearnHelper succeeds but starting
    // the helper fails.
    const fs::path notExecutable = tmp_ / "plain" / "ptsl_learn";
    fs::create_directories(notExecutable.parent_path());
    writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    const Case cases[] = {
        {"no helper", [&] { vm_->findLearnHelper = [] { return std::nullopt; }; }, 1.0, 2.0,
         "A component is missing on this Mac. Run the Brontel installer again."},
        {"helper cannot start",
         [&] { vm_->findLearnHelper = [&] { return PtslExecutable::compiled(notExecutable); }; },
         1.0, 2.0,
         "Brontel couldn't start its Pro Tools helper. Run the Brontel installer again, then try "
         "once more."},
        {"no room",
         [&] {
             useHelper("exit 0\n");
             // 600 MiB with no bounds falls below the floor and gives the very-low-space text.
             volume_->space = {std::nullopt, 600 * kMiB};
         },
         std::nullopt, std::nullopt,
         "Very low disk space on \"Scratch\" (629.1 MB free). Free up space, or move the Bounce "
         "Work Folder to a roomier disk from Help > Debug, before running a Learn."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        c.arrange();
        // Settings are open before the learn, to check that a refusal coming after learn_started
        // still closes them.
        vm_->settingsVisible = true;
        vm_->triggerOfflineLearn(c.start, c.end);
        queue_.runUntilIdle();
        EXPECT_EQ(vm_->learnSummary(), (LearnSummary{false, c.reason}));
        // Unlike the refusals above, these come after learn_started, so the plug-in gets the start
        // followed by an offline_error that carries the same reason.
        EXPECT_THAT(sent_,
                    ElementsAre(kLearnStarted, brontel::link::offlineErrorMessage(c.reason)));
        EXPECT_FALSE(vm_->settingsVisible());
        EXPECT_TRUE(vm_->learnStartedAt.has_value());
        EXPECT_FALSE(vm_->learnProcess);
        // Nothing will ever end this learn: the overlay must not keep waiting for it.
        EXPECT_FALSE(vm_->bounceWatchArmé());
        EXPECT_FALSE(vm_->bounceFileWatch.has_value());
        EXPECT_TRUE(learnFolders().empty());
    }
    // Of the three cases, only the disk refusal logs a line with this prefix.
    EXPECT_THAT(logLinesStartingWith("LEARN refusé : "),
                ElementsAre("LEARN refusé : Very low disk space on \"Scratch\" (629.1 MB free). "
                            "Free up space, or move the Bounce Work Folder to a roomier disk from "
                            "Help > Debug, before running a Learn."));
}

TEST_F(LearnWorkflowTest, FreeSpaceRuleAgainstTheBounceVolume) {
    struct Case {
        const char* name;
        brontel::learn::VolumeCapacity space;
        std::optional<std::string> volumeName;
        double selectionSeconds;
        std::optional<std::string> refusal;
    };
    // Worked thresholds: with no bounds the floor lies between 600 MiB, which is refused, and 800
    // MiB, which is accepted. 1200 s needs 1,036,800,000 + 268,435,456 = 1,305,235,456 bytes,
    // printed as about 1.31 GB, so 1.2 GB is refused and that exact sum is accepted. 60 s needs
    // less but is still held to the 700 MiB floor, so one byte under it (734,003,199, printed as
    // 734 MB) is refused.
    const Case cases[] = {
        {"no bounds, 600 MiB",
         {std::nullopt, 600 * kMiB},
         "Scratch",
         0,
         "Very low disk space on \"Scratch\" (629.1 MB free). Free up space, or move the Bounce "
         "Work Folder to a roomier disk from Help > Debug, before running a Learn."},
        {"no bounds, 800 MiB", {std::nullopt, 800 * kMiB}, "Scratch", 0, std::nullopt},
        {"20 minutes, 1.2 GB",
         {std::nullopt, 1'200'000'000},
         "Scratch",
         1200,
         "Not enough free space for the bounce: about 1.31 GB needed, 1.2 GB free on \"Scratch\". "
         "Free up space, or move the Bounce Work Folder to a roomier disk from Help > Debug."},
        {"20 minutes, exactly enough",
         {std::nullopt, 1'036'800'000 + 268'435'456},
         "Scratch",
         1200,
         std::nullopt},
        {"short selection under the 700 MiB floor",
         {std::nullopt, 700 * kMiB - 1},
         std::nullopt,
         60,
         "Not enough free space for the bounce: about 734 MB needed, 734 MB free on the disk. "
         "Free up space, or move the Bounce Work Folder to a roomier disk from Help > Debug."},
        {"important-usage figure preferred", {800 * kMiB, 600 * kMiB}, "Scratch", 0, std::nullopt},
        {"unknown free space", {std::nullopt, std::nullopt}, "Scratch", 1e6, std::nullopt},
        {"negative selection counts as none",
         {std::nullopt, 600 * kMiB},
         std::nullopt,
         -30,
         "Very low disk space on the disk (629.1 MB free). Free up space, or move the Bounce "
         "Work Folder to a roomier disk from Help > Debug, before running a Learn."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // When the first figure is present it is used: {800 MiB, 600 MiB} passes. With neither
        // figure nothing is refused, even for 1e6 s. A negative selection gets the no-bounds text.
        volume_->space = c.space;
        volume_->volumeName = c.volumeName;
        EXPECT_EQ(vm_->bounceDiskSpaceRefusal(c.selectionSeconds), c.refusal);
        // Every check asks the volume about the bounce work folder itself.
        EXPECT_EQ(volume_->asked, work_);
    }
}

TEST_F(LearnWorkflowTest, WithRoomEnoughTheHelperRunsWithTheTrackAndTheBounds) {
    volume_->space = {std::nullopt, 800 * kMiB};
    // The gate keeps the helper running while its folder and arguments are checked.
    useHelper(waitFor("gate"));
    vm_->triggerOfflineLearn(12.5, 13.25);
    ASSERT_TRUE(vm_->learnProcess);
    EXPECT_TRUE(vm_->bounceWatchArmé());
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(tmp_ / "args"); }));

    const auto folders = learnFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    // The folder name carries an uppercase version-4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        name, std::regex("brontel_learn_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                         "[0-9A-F]{12}")))
        << name;
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    // The args file can be seen half written, so the wait is for all seven lines.
    ASSERT_TRUE(pumpUntil([&] { return helperArguments().size() == 7; }));
    // The track is a single --bounce-track=name argument, while each bound is a flag followed by
    // its value, written in shortest form.
    EXPECT_THAT(helperArguments(),
                ElementsAre("--wav", (folders[0] / "bounce.wav").string(), "--bounce-track=Dial 1",
                            "--start-seconds", "12.5", "--end-seconds", "13.25"));
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted));
    open("gate");
    // Releasing the gate and waiting for the ingest ends the learn before TearDown.
    ASSERT_TRUE(ingested());
}

TEST_F(LearnWorkflowTest, AnUnusableBounceFolderIsLoggedOnceUntilItWasFine) {
    const fs::path gone = tmp_ / "unmounted" / "Bounces";
    const std::string line = "BOUNCE : dossier choisi inutilisable (" + gone.string() +
                             "), repli sur le temporaire système. Volume démonté ?";
    const auto logged = [&] { return logLinesStartingWith("BOUNCE : ").size(); };

    // A folder that does not exist falls back to the user temporary folder, and asking twice logs
    // only once.
    prefs_.setString("bounceWorkDirectory", gone.string());
    EXPECT_EQ(vm_->bounceWorkDirectory(), brontel::base::userTemporaryDirectory());
    EXPECT_EQ(vm_->bounceWorkDirectory(), brontel::base::userTemporaryDirectory());
    EXPECT_EQ(logged(), 1u);

    // Usable in between: the next failure is news again.
    fs::create_directories(gone);
    // Once the folder is usable it is returned, and the next failure is logged again.
    EXPECT_EQ(vm_->bounceWorkDirectory(), gone);
    fs::remove_all(gone);
    vm_->bounceWorkDirectory();
    EXPECT_EQ(logged(), 2u);

    // Cleared in between, likewise.
    prefs_.setString("bounceWorkDirectory", "");
    // Clearing the preference also counts as a break, so pointing back at the missing folder logs
    // a third time.
    EXPECT_EQ(vm_->bounceWorkDirectory(), brontel::base::userTemporaryDirectory());
    prefs_.setString("bounceWorkDirectory", gone.string());
    vm_->bounceWorkDirectory();
    EXPECT_THAT(logLinesStartingWith("BOUNCE : "), ElementsAre(line, line, line));

    // A folder that exists but cannot be written to is no better.
    const fs::path readOnly = tmp_ / "read-only";
    fs::create_directories(readOnly);
    // Read and execute only: the folder exists but cannot be written to.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    prefs_.setString("bounceWorkDirectory", readOnly.string());
    if (::access(readOnly.c_str(), W_OK) != 0) {  // root writes anywhere
        EXPECT_EQ(vm_->bounceWorkDirectory(), brontel::base::userTemporaryDirectory());
        // Four counts the three earlier lines plus this one.
        EXPECT_EQ(logged(), 4u);
    }
    // Write permission is restored so TempDir can delete the folder.
    fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(LearnWorkflowTest, FreeSpaceLineForTheDebugWindow) {
    volume_->space = {std::nullopt, 1'200'000'000};
    // 1,200,000,000 bytes prints in decimal gigabytes as 1.2 GB; a negative or unknown figure
    // gives no line at all.
    EXPECT_EQ(vm_->bounceVolumeFreeSpaceLine(), "1.2 GB free on Scratch");
    volume_->volumeName.reset();
    EXPECT_EQ(vm_->bounceVolumeFreeSpaceLine(), "1.2 GB free on the disk");
    volume_->space = {std::nullopt, -5};
    EXPECT_EQ(vm_->bounceVolumeFreeSpaceLine(), std::nullopt);
    volume_->space = {};
    EXPECT_EQ(vm_->bounceVolumeFreeSpaceLine(), std::nullopt);
}

// ---- While it runs ----

TEST_F(LearnWorkflowTest, AReportedProgressNeverGoesBackAndStopsAt100) {
    // The script reports 40, then 35 with a first end mark, then 120 with a second mark, and each
    // step waits behind a gate so progress can be checked in between.
    useHelper(R"(echo '{"type":"bounce_progress","pct":40}'
)" + waitFor("go1") +
              R"(echo '{"type":"bounce_progress","pct":35}'
echo '{"type":"learn_offline_end","mark":1}'
)" + waitFor("go2") +
              R"(echo '{"type":"bounce_progress","pct":120}'
echo '{"type":"learn_offline_end","mark":2}'
)" + waitFor("go3"));
    std::vector<std::optional<int>> shown;
    auto sub =
        vm_->learnProgressPct.subscribe([&](const std::optional<int>& p) { shown.push_back(p); });
    vm_->triggerOfflineLearn(std::nullopt, std::nullopt);
    ASSERT_TRUE(vm_->learnProcess);

    ASSERT_TRUE(pumpUntil([&] { return vm_->learnProgressPct() == 40; }));
    open("go1");
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 2; }));
    EXPECT_EQ(sent_[1], R"({"type":"learn_offline_end","mark":1})");
    // The 35 after 40 is ignored.
    EXPECT_EQ(vm_->learnProgressPct(), 40);
    open("go2");
    ASSERT_TRUE(pumpUntil([&] { return sent_.size() == 3; }));
    // 120 is capped at 100.
    EXPECT_EQ(vm_->learnProgressPct(), 100);
    // Neither end message carries startSeconds or endSeconds, so the bounds stay unset.
    EXPECT_FALSE(vm_->learnBoundsSeconds.has_value());
    // An absent value counts as 0 here, so the check would catch a return to none after a value.
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i].value_or(0), shown[i - 1].value_or(0));
    }
    open("go3");
    ASSERT_TRUE(ingested());
}

TEST_F(LearnWorkflowTest, TheWatchTurnsTheGrowingBounceIntoProgressEvery400ms) {
    useHelper(waitFor("release"));
    vm_->triggerOfflineLearn(0.0, 10.0);
    // With bounds given, the watch is armed at once.
    ASSERT_TRUE(vm_->bounceFileWatch.has_value());
    const auto folders = learnFolders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    EXPECT_THAT(logLines(), ::testing::Contains("learn watch : démarrage, 10 s attendues dans " +
                                                folder.filename().string()));

    // 48 kHz stereo 16-bit: 192,000 bytes per second after a 44-byte header.
    wav::Format stereo{wav::Encoding::pcm16, 2, 48000, false};
    // 7.5 s of audio: 48000 × 2 × 15 / 2 = 720,000 samples of 2 bytes, or 1,440,000 data bytes.
    const std::string whole = wav::file(stereo, std::vector<double>(48000 * 2 * 15 / 2, 0.5));
    ASSERT_EQ(whole.size(), 44u + 1'440'000u);

    // The watch pass at 400 ms finds no file.
    queue_.advance(400ms);
    EXPECT_EQ(vm_->learnProgressPct(), std::nullopt);  // nothing written yet
    // 960,000 data bytes are 5 s at 192,000 bytes per second, half of the 10 s expected, but the
    // next pass is not due until 800 ms.
    writeFile(folder / "bounce.wav", whole.substr(0, 44 + 960'000));
    queue_.advance(399ms);
    EXPECT_EQ(vm_->learnProgressPct(), std::nullopt);
    queue_.advance(1ms);
    // The pass at 800 ms sees the file: 5 of 10 s gives 50.
    EXPECT_EQ(vm_->learnProgressPct(), 50);

    // Only what the reader will read counts: a file in a subfolder does not.
    fs::create_directories(folder / "sub");
    writeFile(folder / "sub" / "part2.wav", whole.substr(0, 44 + 480'000));
    queue_.advance(400ms);
    EXPECT_EQ(vm_->learnProgressPct(), 50);
    // The log still lists every file with its size; 960044 is the 44-byte header plus 960,000.
    EXPECT_EQ(logLines().back(),
              "learn watch : 2 fichier(s) [bounce.wav:960044 sub/part2.wav:480044]");
    writeFile(folder / "bounce.wav", whole);
    queue_.advance(400ms);
    // The whole 7.5 s file gives 75.
    EXPECT_EQ(vm_->learnProgressPct(), 75);

    // A file that shrinks does not take progress back.
    writeFile(folder / "bounce.wav", whole.substr(0, 44 + 480'000));
    queue_.advance(400ms);
    EXPECT_EQ(vm_->learnProgressPct(), 75);
    // Restored to full length so the reader gets all 7.5 s.
    writeFile(folder / "bounce.wav", whole);

    open("release");
    ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
    // A successful end sets progress to 100, whatever the watch last measured.
    EXPECT_EQ(vm_->learnProgressPct(), 100);
    EXPECT_FALSE(vm_->bounceFileWatch.has_value());
    ASSERT_TRUE(ingested());
    // 750 columns: 7.5 s at 100 columns per second, placed from 0.
    EXPECT_EQ(vm_->allSamples.size(), 750u);
    EXPECT_FLOAT_EQ(vm_->allSamples[0], 0.5f);
    // The learn folder is removed once the reading is done.
    EXPECT_TRUE(learnFolders().empty());
}

TEST_F(LearnWorkflowTest, ABounceSplitIntoSeveralFilesIsRefusedWithAClearTextNotNoAudio) {
    useHelper(waitFor("release"));
    vm_->triggerOfflineLearn(0.0, 2.0);
    const auto folders = learnFolders();
    ASSERT_EQ(folders.size(), 1u);
    // Two mono files of one second each, as a multi-mono bounce of a stereo track gives.
    wav::Format mono{wav::Encoding::pcm16, 1, 48000, false};
    const std::string second = wav::file(mono, std::vector<double>(48000, 0.5));
    writeFile(folders[0] / "bounce.L.wav", second);
    writeFile(folders[0] / "bounce.R.wav", second);
    // The watch counts only the single file the reader would read: 1 of the 2 s expected.
    queue_.advance(400ms);
    // One second of the two that the reader would read, not 100 % from adding both files.
    EXPECT_EQ(vm_->learnProgressPct(), 50);

    open("release");
    ASSERT_TRUE(ingested());
    // The reader refuses a folder holding several files with its own reason instead of reading it
    // as silence.
    const std::string reason(brontel::learn::kSeveralBounceFilesReason);
    EXPECT_EQ(vm_->learnSummary(), (LearnSummary{false, reason}));
    EXPECT_EQ(sentOfType("offline_error"),
              std::vector<std::string>{brontel::link::offlineErrorMessage(reason)});
    // Neither a stored waveform nor offline_done goes out; the plug-in gets only the error.
    EXPECT_TRUE(sentOfType("store_waveform").empty());
    EXPECT_TRUE(sentOfType("offline_done").empty());
    // The view falls back to simulated data.
    EXPECT_EQ(vm_->dataSource(), brontel::model::DataSource::simulation);
    EXPECT_TRUE(learnFolders().empty());
    EXPECT_EQ(logLinesStartingWith("LEARN refusé").back(), "LEARN refusé : " + reason);
}

TEST_F(LearnWorkflowTest, WithoutBoundsTheWatchWaitsForTheHelperToReportThem) {
    const std::string reported =
        R"({"type":"learn_offline_end","startSeconds":30,"endSeconds":32.5})";
    useHelper(waitFor("report") + "echo '" + reported + "'\n" + waitFor("release"));
    vm_->triggerOfflineLearn(std::nullopt, std::nullopt);
    // With no bounds the watch cannot know how long the bounce should be, so it is not armed yet.
    EXPECT_FALSE(vm_->bounceFileWatch.has_value());
    open("report");
    // The helper's end line carrying bounds arms the watch, and the line is forwarded to the
    // plug-in unchanged.
    ASSERT_TRUE(pumpUntil([&] { return vm_->bounceFileWatch.has_value(); }));
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted, reported));
    ASSERT_TRUE(vm_->learnBoundsSeconds.has_value());
    EXPECT_EQ(vm_->learnBoundsSeconds->start, 30.0);
    EXPECT_EQ(vm_->learnBoundsSeconds->end, 32.5);
    EXPECT_THAT(logLines(),
                ::testing::Contains(HasSubstr("learn watch : démarrage, 3 s attendues")));
    open("release");
    ASSERT_TRUE(ingested());
}

// ---- Cancel ----

TEST_F(LearnWorkflowTest, ACancelledLearnLeavesNoFolderAndSaysNothing) {
    writeFile(tmp_ / "source.wav", levelWav(1.0, 0.5, 0.5));
    // The script copies a one-second file to its bounce path, reports 10 and then replaces itself
    // with a long sleep, so only a cancel can end it.
    useHelper("cp '" + (tmp_ / "source.wav").string() + "' \"$WAV\"\n" +
              R"(echo '{"type":"bounce_progress","pct":10}')" + "\nexec sleep 1000\n");
    vm_->triggerOfflineLearn(5.0, 6.0);
    ASSERT_TRUE(pumpUntil([&] { return vm_->learnProgressPct() == 10; }));
    ASSERT_EQ(learnFolders().size(), 1u);

    // The cancel drops learnProcess and sets learnCancelRequested, which lasts until the killed
    // helper's end has been handled.
    vm_->cancelLearnFromPlugin();
    EXPECT_FALSE(vm_->learnProcess);  // at once
    EXPECT_TRUE(vm_->learnCancelRequested);
    // The watch unarms only when that end comes back through the queue; after that the flag is
    // clear, the folder is gone, and there is no summary, no error message and no exit line.
    ASSERT_TRUE(pumpUntil([&] { return !vm_->bounceWatchArmé(); }));
    EXPECT_FALSE(vm_->learnCancelRequested);
    EXPECT_FALSE(vm_->bounceFileWatch.has_value());
    EXPECT_TRUE(learnFolders().empty());
    EXPECT_EQ(vm_->learnSummary(), std::nullopt);
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted));
    EXPECT_TRUE(logLinesStartingWith("ptsl_learn sorti en").empty());
}

TEST_F(LearnWorkflowTest, OneLearnAtATimeAndALateEndDoesNotDisturbTheNextOne) {
    const fs::path runs = tmp_ / "runs";
    // Each start appends one line to runs, so the line count is the number of helpers started.
    useHelper("echo run >> '" + runs.string() + "'\nexec sleep 1000\n");
    vm_->triggerOfflineLearn(1.0, 2.0);
    const auto first = vm_->learnProcess;
    ASSERT_TRUE(first);
    vm_->triggerOfflineLearn(1.0, 2.0);  // ignored while the first runs
    EXPECT_EQ(vm_->learnProcess, first);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(runs); }));
    EXPECT_EQ(readFile(runs), "run\n");
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted));

    // Cancelled, then asked again before the first helper's end has come back: the second
    // starts once the first has ended, and only then.
    vm_->cancelLearnFromPlugin();
    // Asked right after the cancel, while the first helper's end is still pending.
    vm_->triggerOfflineLearn(3.0, 4.0);
    ASSERT_TRUE(pumpUntil([&] { return vm_->learnProcess != nullptr; }));
    const auto second = vm_->learnProcess;
    EXPECT_NE(second, first);
    // By the time the second helper exists, the first has exited.
    EXPECT_TRUE(first->process().exitStatus().has_value());
    ASSERT_TRUE(
        pumpUntil([&] { return learnFolders().size() == 1 && readFile(runs) == "run\nrun\n"; }));
    queue_.runUntilIdle();
    // The first helper's late end left the second learn's process, watch and summary alone.
    EXPECT_EQ(vm_->learnProcess, second);
    EXPECT_TRUE(vm_->bounceWatchArmé());
    EXPECT_TRUE(vm_->bounceFileWatch.has_value());
    EXPECT_EQ(vm_->learnSummary(), std::nullopt);
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted, kLearnStarted));

    vm_->cancelLearnFromPlugin();
    ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
    EXPECT_TRUE(learnFolders().empty());
    // Cancelling the second learn sends nothing beyond the two starts.
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted, kLearnStarted));
}

TEST_F(LearnWorkflowTest, ALearnAskedRightAfterACancelNeverRunsBesideTheCancelledHelper) {
    const fs::path runs = tmp_ / "runs";
    // Winds down for a moment when asked to stop, as a bounce being cancelled in Pro Tools does.
    useHelper("echo start >> '" + runs.string() + "'\n" + "trap 'sleep 0.3; echo end >> \"" +
              runs.string() + "\"; exit 1' TERM\n" + "while :; do sleep 0.01; done\n");
    vm_->triggerOfflineLearn(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(runs); }));
    vm_->cancelLearnFromPlugin();
    // Asked while the cancelled helper is still winding down: nothing starts yet.
    vm_->triggerOfflineLearn(3.0, 4.0);
    EXPECT_FALSE(vm_->learnProcess);
    // "start, end, start" shows that the new helper began only after the old one wrote its end.
    ASSERT_TRUE(pumpUntil([&] { return readFile(runs) == "start\nend\nstart\n"; }));
    EXPECT_TRUE(vm_->learnProcess);
    EXPECT_THAT(logLinesStartingWith("LEARN en attente"),
                ElementsAre("LEARN en attente : le helper annulé n'est pas encore terminé"));
    vm_->cancelLearnFromPlugin();
    ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));

    // A helper that does not end: the new learn is refused with a clear text once the wait is up,
    // and no second helper is started.
    fs::remove(runs);
    // TERM is ignored, so the cancelled helper never ends by itself.
    useHelper("echo start >> '" + runs.string() + "'\ntrap '' TERM\nexec sleep 1000\n");
    vm_->triggerOfflineLearn(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(runs); }));
    const auto stuck = vm_->learnProcess;
    vm_->cancelLearnFromPlugin();
    sent_.clear();
    vm_->triggerOfflineLearn(3.0, 4.0);
    // After kCancelledHelperWait of virtual time the waiting learn is refused; since sent_ was
    // cleared after the cancel, only the offline_error shows that no learn_started went out for
    // it.
    queue_.advance(WaveformViewModel::kCancelledHelperWait);
    const std::string reason(brontel::model::kLearnPreviousStillStoppingReason);
    EXPECT_EQ(vm_->learnSummary(), (LearnSummary{false, reason}));
    EXPECT_THAT(sent_, ElementsAre(brontel::link::offlineErrorMessage(reason)));
    EXPECT_FALSE(vm_->learnProcess);
    EXPECT_EQ(readFile(runs), "start\n");
    ::kill(stuck->process().processId(), SIGKILL);
    // SIGKILL ends the stuck helper for real; its late end must not start the learn that was
    // refused.
    ASSERT_TRUE(pumpUntil([&] { return stuck->process().exitStatus().has_value(); }));
    queue_.runUntilIdle();
    EXPECT_FALSE(vm_->learnProcess);  // the refused learn does not come back
    EXPECT_EQ(readFile(runs), "start\n");
}

// ---- End ----

TEST_F(LearnWorkflowTest, SuccessInstallsTheEnvelopeWhereTheBounceStarts) {
    writeFile(tmp_ / "source.wav", levelWav(1.0, 0.5, 0.25));
    const std::string reported =
        R"({"type":"learn_offline_end","startSeconds":30.0,"endSeconds":31.0})";
    struct Case {
        const char* name;
        std::optional<double> start, end;
        bool helperReports;
        double placedAt;
        const char* placedText;  // as the message writes it
    };
    const Case cases[] = {
        {"given bounds", 12.5, 13.5, false, 12.5, "12.5"},
        {"reported bounds", std::nullopt, std::nullopt, true, 30.0, "30.0"},
        {"no bounds at all: the plug-in's position", std::nullopt, std::nullopt, false, 42.0,
         "42.0"},
    };
    // Half a second at 0.5, then half a second at 0.25: fifty columns of each.
    std::string samples;
    for (int i = 0; i < 50; ++i) samples += "0.5000,";
    // The last value has no trailing comma, as in the message's samples array.
    for (int i = 0; i < 50; ++i) samples += i < 49 ? "0.2500," : "0.2500";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        fs::remove(tmp_ / "release");
        // A reporting helper writes its end line first, then waits at the gate before it copies
        // the audio.
        useHelper((c.helperReports ? "echo '" + reported + "'\n" : std::string()) +
                  waitFor("release") + "cp '" + (tmp_ / "source.wav").string() + "' \"$WAV\"\n");
        // pluginTime is the placement used when neither the request nor the helper gives bounds.
        vm_->pluginTime = 42.0;
        vm_->triggerOfflineLearn(c.start, c.end);
        ASSERT_TRUE(vm_->learnProcess);
        // The reported bounds reach the plug-in while the helper runs, not in its last drain.
        if (c.helperReports) {
            ASSERT_TRUE(pumpUntil([&] { return !sentOfType("learn_offline_end").empty(); }));
        }
        // 58 s of virtual time pass during the bounce; they become learnBounceSeconds and the
        // summary's figures, while the reading takes no virtual time, hence analysis 0 s.
        queue_.advance(58s);
        open("release");
        ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
        EXPECT_EQ(vm_->learnSummary(), (LearnSummary{true, ""}));  // until the reading is done
        EXPECT_EQ(vm_->learnBounceSeconds, 58.0);
        ASSERT_TRUE(ingested());

        EXPECT_EQ(vm_->dataSource(), brontel::model::DataSource::plugin);
        // Placed at 12.5 s means column 1250, so there are 1350 columns including the 100 from the
        // one-second bounce; the first of them is 0.5 and the last is 0.25.
        const auto at = static_cast<size_t>(c.placedAt * 100);
        ASSERT_EQ(vm_->allSamples.size(), at + 100);
        EXPECT_FLOAT_EQ(vm_->allSamples[at], 0.5f);
        EXPECT_FLOAT_EQ(vm_->allSamples[at + 99], 0.25f);
        ASSERT_EQ(vm_->learnedSegmentsMirror.size(), 1u);
        EXPECT_EQ(vm_->learnedSegmentsMirror[0].startSeconds, c.placedAt);

        const auto stores = sentOfType("store_waveform");
        ASSERT_EQ(stores.size(), 1u);
        // The start is written as the message writes it, so 30.0 and 42.0 keep their ".0".
        EXPECT_EQ(stores[0], std::string(R"({"type":"store_waveform","band":1,"start":)") +
                                 c.placedText + R"(,"samples":[)" + samples + "]}");
        // The helper's end line goes out exactly once, while the helper runs.
        EXPECT_EQ(sentOfType("learn_offline_end").size(), c.helperReports ? 1u : 0u);
        EXPECT_EQ(vm_->learnSummary(),
                  (LearnSummary{true, "Learned in 58 s (bounce 58 s, analysis 0 s)"}));
        EXPECT_EQ(vm_->learnProgressPct(), 100);
        EXPECT_TRUE(learnFolders().empty());

        // The next case starts from plain simulated data again.
        vm_->resetToSimulation();
        // Connected again and the queue run, so the next case is not refused.
        vm_->pluginConnected = true;
        queue_.runUntilIdle();
    }
}

TEST_F(LearnWorkflowTest, ALearnEndingAfterTheSessionClosedIsNotGivenToTheNextSession) {
    writeFile(tmp_ / "source.wav", levelWav(1.0, 0.5, 0.25));
    enum class ClosedWhile { bouncing, reading };
    size_t discarded = 0;
    for (const auto when : {ClosedWhile::bouncing, ClosedWhile::reading}) {
        SCOPED_TRACE(when == ClosedWhile::bouncing ? "closed while bouncing"
                                                   : "closed while the bounce is read");
        sent_.clear();
        fs::remove(tmp_ / "release");
        useHelper(waitFor("release") + "cp '" + (tmp_ / "source.wav").string() + "' \"$WAV\"\n");
        vm_->pluginHello("Dial 1");
        vm_->triggerOfflineLearn(12.5, 13.5);
        ASSERT_TRUE(vm_->learnProcess);
        // Pro Tools is gone (no watch services: nothing runs), so the session is torn down.
        auto closeSession = [this] { vm_->sessionWatchSocketClosed(); };
        brontel::base::Subscription closeAtTheHandOver;
        // Two moments are tested: closing while the helper still runs, and closing just after its
        // end while the bounce is being read.
        if (when == ClosedWhile::bouncing) {
            closeSession();
        } else {
            // Delivered in the turn after the helper's end, before the reading can come back.
            closeAtTheHandOver = vm_->bounceWatchArmé.subscribe(
                [&](const bool& armed) {
                    // Only the change to unarmed closes the session; skipCurrent ignores the armed
                    // value present at subscription.
                    if (!armed) closeSession();
                },
                {.skipCurrent = true, .deliverLaterOn = &queue_});
        }
        open("release");
        ASSERT_TRUE(ingested());

        // In both cases the result is discarded: nothing stored or sent, no summary, and one LEARN
        // écarté line per case.
        EXPECT_EQ(vm_->dataSource(), brontel::model::DataSource::simulation);
        EXPECT_TRUE(vm_->learnedSegmentsMirror.empty());
        EXPECT_FALSE(vm_->pluginConnectionFlash());
        EXPECT_TRUE(sentOfType("store_waveform").empty());
        EXPECT_TRUE(sentOfType("offline_done").empty());
        EXPECT_EQ(vm_->learnSummary(), std::nullopt);
        EXPECT_TRUE(learnFolders().empty());
        EXPECT_EQ(logLinesStartingWith("LEARN écarté").size(), ++discarded);

        // The next session's learns are not affected.
        vm_->pluginConnected = true;
        queue_.runUntilIdle();
    }
    fs::remove(tmp_ / "release");
    // A learn in the next session completes normally.
    vm_->pluginHello("Dial 2");
    vm_->triggerOfflineLearn(1.0, 2.0);
    open("release");
    ASSERT_TRUE(ingested());
    EXPECT_EQ(sentOfType("store_waveform").size(), 1u);
    EXPECT_EQ(vm_->dataSource(), brontel::model::DataSource::plugin);
}

TEST_F(LearnWorkflowTest, TheLearnedAudioIsPlacedWhereItWasBounced) {
    writeFile(tmp_ / "source.wav", levelWav(1.0, 0.5, 0.25));
    const std::string reported =
        R"({"type":"learn_offline_end","startSeconds":30.0,"endSeconds":31.0})";
    struct Case {
        const char* name;
        std::optional<double> start, end;
        bool helperReports;
        std::optional<double> tickSelection;
        double placedAt;
        const char* line;
    };
    // Placement order: the helper's bounds come before the request, the request before the
    // selection start carried by ticks, and that before pluginTime.
    const Case cases[] = {
        {"the helper's bounds over the request", 12.5, 13.5, true, 20.0, 30.0,
         "LEARN placé à 30.000 s (bornes du helper)"},
        {"the request without bounds from the helper", 12.5, 13.5, false, 20.0, 12.5,
         "LEARN placé à 12.500 s (demande du plugin)"},
        {"the selection start the ticks carry", std::nullopt, std::nullopt, false, 20.0, 20.0,
         "LEARN placé à 20.000 s (début de sélection)"},
        {"nothing at all: the plug-in's position", std::nullopt, std::nullopt, false, std::nullopt,
         42.0, "LEARN placé à 42.000 s (position courante)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useHelper((c.helperReports ? "echo '" + reported + "'\n" : std::string()) + "cp '" +
                  (tmp_ / "source.wav").string() + "' \"$WAV\"\n");
        // Cleared so that one case's selection does not leak into the next.
        vm_->lastSelectionStart.reset();
        if (c.tickSelection) {
            // A tick carrying the selection start, received now.
            vm_->updateFromPlugin(42.0, false, 1.0, false, queue_.nowNs(), c.tickSelection);
        }
        vm_->pluginTime = 42.0;
        vm_->triggerOfflineLearn(c.start, c.end);
        ASSERT_TRUE(vm_->learnProcess);
        ASSERT_TRUE(ingested());
        ASSERT_EQ(vm_->learnedSegmentsMirror.size(), 1u);
        EXPECT_EQ(vm_->learnedSegmentsMirror[0].startSeconds, c.placedAt);
        EXPECT_EQ(logLinesStartingWith("LEARN placé").back(), c.line);
        vm_->resetToSimulation();
        vm_->pluginConnected = true;
        queue_.runUntilIdle();
    }
}

TEST_F(LearnWorkflowTest, SkippingTheConfirmationShowsOnlyTheFinalSummary) {
    vm_->skipLearnSuccessConfirmation = true;
    writeFile(tmp_ / "source.wav", levelWav(0.5, 0.5, 0.5));
    useHelper(waitFor("release") + "cp '" + (tmp_ / "source.wav").string() + "' \"$WAV\"\n");
    vm_->triggerOfflineLearn(1.0, 1.5);
    open("release");
    ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
    // With the confirmation skipped there is no interim summary when the helper ends, only the
    // final one after the reading.
    EXPECT_EQ(vm_->learnSummary(), std::nullopt);
    ASSERT_TRUE(ingested());
    EXPECT_EQ(vm_->learnSummary(),
              (LearnSummary{true, "Learned in 0 s (bounce 0 s, analysis 0 s)"}));
}

TEST_F(LearnWorkflowTest, ASilentBounceSaysNoAudioAndTellsThePluginItIsDone) {
    writeFile(tmp_ / "source.wav", levelWav(1.0, 0.0, 0.0));
    useHelper("cp '" + (tmp_ / "source.wav").string() + "' \"$WAV\"\n");
    vm_->triggerOfflineLearn(1.0, 2.0);
    ASSERT_TRUE(ingested());
    EXPECT_EQ(vm_->learnSummary(),
              (LearnSummary{false,
                            "No audio detected during the learn. Check that the track isn't "
                            "muted."}));
    // A silent bounce ends with offline_done, not offline_error, yet nothing is stored and the
    // view stays simulated.
    EXPECT_THAT(sent_, ElementsAre(kLearnStarted, R"({"type":"offline_done"})"));
    EXPECT_EQ(vm_->dataSource(), brontel::model::DataSource::simulation);
    EXPECT_TRUE(learnFolders().empty());
}

TEST_F(LearnWorkflowTest, AFailedHelperIsExplainedLoggedAndSentEscaped) {
    struct Case {
        const char* name;
        std::string script;
        std::string reason;
        std::string logged;
    };
    const std::string didNotFinish =
        "The bounce didn't finish. If you cancelled it in Pro Tools, that's expected.";
    // The reason is the first ✗ line on standard output, or on standard error when stdout has
    // none, with the trailing \r dropped; when there is none at all, the fixed text is used. The
    // log adds the exit code and, after "script :", a further ✗ line with its indent trimmed, or
    // "(aucune ligne ✗)".
    const Case cases[] = {
        {"error lines on standard output",
         "printf '\\342\\234\\227 Track \"Dial 1\"\\tnot found\\n'\n"
         "printf '  \\342\\234\\227 call failed status=14\\n'\n"
         "echo '\\342\\234\\227 on stderr' >&2\nexit 3\n",
         "✗ Track \"Dial 1\"\tnot found",
         "ptsl_learn sorti en 3 : ✗ Track \"Dial 1\"\tnot found | script : ✗ call failed "
         "status=14"},
        {"only standard error explains",
         "echo 'Traceback (most recent call last):' >&2\n"
         "printf '\\342\\234\\227 Pro Tools is not running\\r\\n' >&2\necho done >&2\nexit 1\n",
         "✗ Pro Tools is not running",
         "ptsl_learn sorti en 1 : ✗ Pro Tools is not running | script : (aucune ligne ✗)"},
        {"nothing said", "exit 2\n", didNotFinish,
         "ptsl_learn sorti en 2 : " + didNotFinish + " | script : (aucune ligne ✗)"},
        {"killed", "kill -9 $$\n", didNotFinish,
         "ptsl_learn sorti en 9 : " + didNotFinish + " | script : (aucune ligne ✗)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        // Each case starts a new learn with a new script; the previous one has ended and its
        // folder is gone.
        useHelper(c.script);
        vm_->triggerOfflineLearn(1.0, 2.0);
        ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
        EXPECT_EQ(vm_->learnSummary(), (LearnSummary{false, c.reason}));
        EXPECT_THAT(sent_,
                    ElementsAre(kLearnStarted, brontel::link::offlineErrorMessage(c.reason)));
        // kill -9 $$ ends the shell by signal 9, which the log writes as "sorti en 9".
        EXPECT_EQ(logLinesStartingWith("ptsl_learn sorti en").back(), c.logged);
        EXPECT_TRUE(learnFolders().empty());
    }
    // The wire form of the first reason, escaped.
    EXPECT_EQ(brontel::link::offlineErrorMessage(cases[0].reason),
              R"({"type":"offline_error","reason":"✗ Track \"Dial 1\"\tnot found"})");
}

TEST_F(LearnWorkflowTest, AViewModelGoneWhileTheHelperRunsStopsIt) {
    useHelper("exec sleep 1000\n");
    vm_->triggerOfflineLearn(1.0, 2.0);
    const auto run = vm_->learnProcess;
    ASSERT_TRUE(run);
    // Destroying the view model stops the helper that is still running.
    vm_.reset();
    ASSERT_TRUE(pumpUntil([&] { return run->process().exitStatus().has_value(); }));
    // It ended by a signal, not with an exit code.
    EXPECT_EQ(run->process().exitStatus()->kind, brontel::base::ExitStatus::Kind::signaled);
    // Runs whatever the ended process posted, with the model already gone.
    queue_.runUntilIdle();
}

// ---- With the ptsl_learn stand-in ----

class LearnWithStandInTest : public LearnWorkflowTest {
  protected:
    void SetUp() override {
        LearnWorkflowTest::SetUp();
        vm_->findLearnHelper = [] { return PtslExecutable::script(BRONTEL_PTSL_SIM_SCRIPT); };
    }
};

TEST_F(LearnWithStandInTest, BouncesGeneratedSpeechWhileTheWatchFollowsIt) {
    ScopedEnv speed("BRONTEL_PTSL_SIM_SPEED", "20");
    vm_->triggerOfflineLearn(4.0, 6.0);
    ASSERT_TRUE(vm_->learnProcess);
    // The watch runs in virtual time while the stand-in writes for real.
    std::vector<int> seen;
    // Each round moves virtual time on by 400 ms so a watch pass runs, then records any progress
    // shown.
    ASSERT_TRUE(pumpUntil([&] {
        queue_.advance(400ms);
        if (vm_->learnProgressPct()) seen.push_back(*vm_->learnProgressPct());
        return learnEnded();
    }));
    ASSERT_TRUE(ingested());
    // The progress seen never went down.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(vm_->learnProgressPct(), 100);
    // Forwarded as the helper wrote it.
    EXPECT_THAT(sent_,
                ::testing::Contains(
                    R"({"type": "learn_offline_end", "startSeconds": 4.0, "endSeconds": 6.0})"));
    // 600 columns: the bounce is placed at its 4 s bound, so the speech fills columns 400 to 599.
    ASSERT_EQ(vm_->allSamples.size(), 600u);
    const auto peak = *std::max_element(vm_->allSamples.begin() + 400, vm_->allSamples.end());
    EXPECT_GT(peak, 0.2f);
    // Speech has pauses: some columns are silent.
    EXPECT_TRUE(std::any_of(vm_->allSamples.begin() + 400, vm_->allSamples.end(),
                            [](float v) { return v < 0.001f; }));
    EXPECT_EQ(sentOfType("store_waveform").size(), 1u);
    ASSERT_TRUE(vm_->learnSummary().has_value());
    EXPECT_TRUE(vm_->learnSummary()->ok);
    EXPECT_THAT(vm_->learnSummary()->reason, HasSubstr("Learned in "));
    EXPECT_TRUE(learnFolders().empty());
}

TEST_F(LearnWithStandInTest, BouncesTheGivenAudioFileAtTheReportedSelection) {
    // 2 s on the timeline: 0.5 for the first second, 0.25 for the second.
    writeFile(tmp_ / "source.wav", levelWav(2.0, 0.5, 0.25));
    ScopedEnv audio("BRONTEL_PTSL_SIM_AUDIO", (tmp_ / "source.wav").string());
    ScopedEnv selection("BRONTEL_PTSL_SIM_SELECTION", "0.5-1.5");
    ScopedEnv speed("BRONTEL_PTSL_SIM_SPEED", "0");
    vm_->triggerOfflineLearn(std::nullopt, std::nullopt);
    ASSERT_TRUE(ingested());
    // The reported selection 0.5–1.5 places one second at column 50, so there are 150 columns,
    // starting at 0.5 and ending at 0.25.
    ASSERT_EQ(vm_->allSamples.size(), 150u);
    EXPECT_FLOAT_EQ(vm_->allSamples[50], 0.5f);
    EXPECT_FLOAT_EQ(vm_->allSamples[149], 0.25f);
}

TEST_F(LearnWithStandInTest, StandInFailuresSilenceAndStalls) {
    {
        ScopedEnv tracks("BRONTEL_PTSL_SIM_TRACKS", "Music,FX");
        vm_->triggerOfflineLearn(1.0, 2.0);
        ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
        EXPECT_EQ(vm_->learnSummary(),
                  (LearnSummary{false, "✗ Track \"Dial 1\" not found in the session"}));
    }
    {
        ScopedEnv silence("BRONTEL_PTSL_SIM_SILENCE", "1");
        ScopedEnv speed("BRONTEL_PTSL_SIM_SPEED", "0");
        vm_->triggerOfflineLearn(1.0, 2.0);
        ASSERT_TRUE(ingested());
        EXPECT_EQ(vm_->learnSummary(),
                  (LearnSummary{false,
                                "No audio detected during the learn. Check that the track isn't "
                                "muted."}));
    }
    {
        ScopedEnv stall("BRONTEL_PTSL_SIM_STALL", "30");
        ScopedEnv speed("BRONTEL_PTSL_SIM_SPEED", "0");
        sent_.clear();
        vm_->triggerOfflineLearn(1.0, 2.0);
        // The cancel comes only once progress reaches at least 30, in the middle of the bounce.
        ASSERT_TRUE(pumpUntil([&] { return vm_->learnProgressPct() >= 30; }));
        vm_->cancelLearnFromPlugin();
        ASSERT_TRUE(pumpUntil([&] { return learnEnded(); }));
        EXPECT_TRUE(learnFolders().empty());
        // A cancelled learn sends no offline_error, and its folder is removed.
        EXPECT_EQ(sentOfType("offline_error").size(), 0u);
    }
}

}  // namespace
