#include <gtest/gtest.h>

#include "base/paths.h"
#include "common/temp_dir.h"

using namespace brontel::base;
using brontel::testing::ScopedEnv;

TEST(Paths, FollowTheEnvironment) {
    ScopedEnv home("HOME", "/home/mixer");
    {
        ScopedEnv state("XDG_STATE_HOME", "");
        EXPECT_EQ(userLogDirectory(), "/home/mixer/.local/state/Brontel");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "/var/state");
        EXPECT_EQ(userLogDirectory(), "/var/state/Brontel");
    }
    {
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
        ScopedEnv root("BRONTEL_SYSTEM_ROOT", "");
        EXPECT_EQ(systemPath(bundle), bundle);
    }
    {
        ScopedEnv root("BRONTEL_SYSTEM_ROOT", "/tmp/fake-system/");
        EXPECT_EQ(systemPath(bundle),
                  "/tmp/fake-system/Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin");
    }
}
