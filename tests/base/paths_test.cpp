/*
 * Tests path helpers and readWholeFile. User directories follow HOME, XDG_STATE_HOME and TMPDIR,
 * each set for one scope with ScopedEnv, and system paths can be moved under BRONTEL_SYSTEM_ROOT.
 * readWholeFile returns the whole content, or std::nullopt on failure.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/read_file.h"
#include "common/temp_dir.h"

using namespace brontel::base;
using brontel::testing::ScopedEnv;

TEST(Paths, FollowTheEnvironment) {
    ScopedEnv home("HOME", "/home/mixer");
    {
        // An empty XDG_STATE_HOME counts as unset, which falls back to HOME/.local/state.
        ScopedEnv state("XDG_STATE_HOME", "");
        EXPECT_EQ(userLogDirectory(), "/home/mixer/.local/state/Brontel");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(userLogDirectory(), "/var/state/Brontel");
    }
    {
        // A relative value is ignored in the same way, since the XDG base directory rules accept
        // only absolute paths.
        ScopedEnv state("XDG_STATE_HOME", "relative/ignored");
        EXPECT_EQ(userLogDirectory(), "/home/mixer/.local/state/Brontel");
    }
    EXPECT_EQ(homeDirectory(), "/home/mixer");
    {
        ScopedEnv tmp("TMPDIR", "/scratch");
        EXPECT_EQ(userTemporaryDirectory(), "/scratch");
    }
}

TEST(Paths, SystemPathsResolveUnderTheOptionalRoot) {
    const char* bundle = "/Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin";
    {
        // An empty root leaves the system path unchanged.
        ScopedEnv root("BRONTEL_SYSTEM_ROOT", "");
        EXPECT_EQ(systemPath(bundle), bundle);
    }
    {
        // A trailing slash on the root does not produce a doubled slash.
        ScopedEnv root("BRONTEL_SYSTEM_ROOT", "/tmp/fake-system/");
        EXPECT_EQ(
            systemPath(bundle),
            "/tmp/fake-system/Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin");
    }
}

TEST(ReadWholeFile, ContentOrNothingNeverAnException) {
    brontel::testing::TempDir tmp;
    brontel::testing::writeFile(tmp / "a", std::string(20000, 'x') + "end");
    EXPECT_EQ(brontel::base::readWholeFile(tmp / "a"), std::string(20000, 'x') + "end");
    EXPECT_EQ(brontel::base::readWholeFile(tmp / "missing"), std::nullopt);
    EXPECT_EQ(brontel::base::readWholeFile(tmp.path()), std::nullopt);  // a folder fails to read
    // A process's stat file, gone with the process once it has been reaped.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(brontel::base::readWholeFile("/proc/" + std::to_string(child) + "/stat"),
              std::nullopt);
}
