#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "base/preferences.h"
#include "common/temp_dir.h"
#include "learn/bounced_waveform_analyzer.h"

namespace brontel::learn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FixedWallClock final : public base::WallClock {
  public:
    explicit FixedWallClock(base::WallTime now) : now_(now) {}
    base::WallTime now() const override { return now_; }

  private:
    base::WallTime now_;
};

// "Now" for the sweep is a fixed day; entries are dated relative to it.
const base::WallTime kNow = base::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 14));

void age(const fs::path& entry, std::chrono::seconds old) {
    const auto when = kNow - old;
    // The entry itself, not what a link points to.
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

// Fills a folder with entries of the given names and ages.
void lay(const fs::path& folder,
         const std::vector<std::pair<std::string, std::chrono::seconds>>& entries) {
    for (const auto& [name, old] : entries) {
        const fs::path entry = folder / name;
        if (name.ends_with(".wav")) {
            testing::writeFile(entry, "RIFF");
        } else {
            fs::create_directories(entry);
            testing::writeFile(entry / "bounce.wav", "RIFF");
        }
        age(entry, old);
    }
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

const std::vector<std::pair<std::string, std::chrono::seconds>> kMixedEntries = {
    {"brontel_learn_11111111-1111-4111-8111-111111111111", 2h},     // old: swept
    {"brontel_learn_22222222-2222-4222-8222-222222222222", 10min},  // a learn of this hour: kept
    {"brontel_learn_stray.wav", 3h},                                // any old entry of the name
    {"brontel_other", 5h},                                          // another name: kept
    {"xbrontel_learn_33333333", 5h},                                // the name must begin so
};
const std::set<std::string> kKept = {"brontel_learn_22222222-2222-4222-8222-222222222222",
                                     "brontel_other", "xbrontel_learn_33333333"};

TEST(SweepLeftovers, DeletesOnlyOldWorkFoldersOfTheTemporaryFolder) {
    testing::TempDir temp;
    lay(temp.path(), kMixedEntries);
    base::InMemoryPreferences prefs;
    FixedWallClock clock(kNow);
    EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp.path()), 2);
    EXPECT_EQ(names(temp.path()), kKept);
    EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp.path()), 0);
}

TEST(SweepLeftovers, SweepsTheChosenBounceFolderToo) {
    testing::TempDir temp, chosen;
    lay(temp.path(), kMixedEntries);
    lay(chosen.path(), kMixedEntries);
    base::InMemoryPreferences prefs;
    prefs.setString("bounceWorkDirectory", chosen.path().string());
    FixedWallClock clock(kNow);
    EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp.path()), 4);
    EXPECT_EQ(names(temp.path()), kKept);
    EXPECT_EQ(names(chosen.path()), kKept);
}

// The chosen folder written another way (trailing slash, "."/"..", a link to it) is still the
// temporary folder: swept once, counted once.
TEST(SweepLeftovers, SweepsTheTemporaryFolderOnceWhenItIsAlsoTheChosenOne) {
    testing::TempDir outer;
    const fs::path temp = outer / "tmp";
    fs::create_directory(temp);
    fs::create_directory_symlink(temp, outer / "link");
    for (const std::string& chosen :
         {temp.string(), temp.string() + "/", (temp / "." / ".." / "tmp").string(),
          (outer / "link").string()}) {
        SCOPED_TRACE(chosen);
        lay(temp, {{"brontel_learn_A", 2h}, {"brontel_learn_B", 2h}});
        base::InMemoryPreferences prefs;
        prefs.setString("bounceWorkDirectory", chosen);
        FixedWallClock clock(kNow);
        EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp), 2);
        EXPECT_TRUE(names(temp).empty());
    }
}

// A chosen folder that is gone, empty or of the wrong type is passed over; the temporary folder
// is still swept.
TEST(SweepLeftovers, PassesOverAnUnusableChosenFolder) {
    testing::TempDir temp;
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        lay(temp.path(), {{"brontel_learn_A", 2h}});
        base::InMemoryPreferences prefs;
        if (variant == 0) prefs.setString("bounceWorkDirectory", (temp / "unplugged").string());
        if (variant == 1) prefs.setString("bounceWorkDirectory", "");
        if (variant == 2) prefs.setDouble("bounceWorkDirectory", 1.0);
        FixedWallClock clock(kNow);
        EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp.path()), 1);
    }
    base::InMemoryPreferences prefs;
    FixedWallClock clock(kNow);
    EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp / "gone"), 0);
}

// A link named like a work folder goes, the folder it points to stays.
TEST(SweepLeftovers, DeletesALinkNotWhatItPointsTo) {
    testing::TempDir temp, elsewhere;
    lay(elsewhere.path(), {{"keep", 5h}});
    fs::create_directory_symlink(elsewhere / "keep", temp / "brontel_learn_link");
    age(temp / "brontel_learn_link", 2h);
    base::InMemoryPreferences prefs;
    FixedWallClock clock(kNow);
    EXPECT_EQ(BouncedWaveformAnalyzer::sweepLeftovers(3600, prefs, clock, temp.path()), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "brontel_learn_link")));
    EXPECT_TRUE(fs::exists(elsewhere / "keep" / "bounce.wav"));
}

}  // namespace
}  // namespace brontel::learn
