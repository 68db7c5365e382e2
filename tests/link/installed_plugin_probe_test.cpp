#include "link/installed_plugin_probe.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>

#include "common/temp_dir.h"

using brontel::link::InstalledPluginProbe;
using Finding = InstalledPluginProbe::Finding;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    bool older;
};

TEST(InstalledPluginProbe, VersionComparison) {
    // clang-format off
    const VersionCase cases[] = {
        {"0.9.9", "0.9.9.0", false},      // missing components count as 0
        {"0.9.9.0", "0.9.9.0", false},    // equal is not older
        {"0.9.8.12", "0.9.9.0", true},
        {"0.10", "0.9.9.0", false},       // numbers, not text
        {"1.0", "0.9.9.0", false},
        {"0.9.9-beta", "0.9.9.0", true},  // the last component does not convert: 0, 9, 0
        {"0.9.9.1", "0.9.9", false},
        {"0.9.9", "0.9.9.1", true},
        {"1..2", "1.2", false},           // empty components are left out
        {"1.2.", "1.2.0", false},         // a trailing dot adds nothing
        {".1", "1", false},
        {"+1.0", "1", false},             // an explicit sign is a number
        {"-1", "0", true},
        {"1.-1", "1", true},
        {"+", "0", false},                // a sign alone is not
        {" 1", "1", true},                // nor is a padded number
        {"99999999999999999999", "1", true},  // beyond 64 bits counts as 0
        {"9223372036854775807", "9223372036854775806", false},
        {"-9223372036854775808", "-9223372036854775807", true},
        {"", "0.0", false},
        {"", "0.0.1", true},
        {"abc", "0", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(InstalledPluginProbe::isOlder(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

std::string xmlInfo(const std::string& versionEntry) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.brontel.plugin.aax</string>
)" + versionEntry +
           R"(
	<key>CFBundlePackageType</key>
	<string>TDMw</string>
</dict>
</plist>
)";
}

// A binary list made with the same library the program reads it with.
std::string binaryInfo(const char* version) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.brontel.plugin.aax"));
    if (version) plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &data, &length);
    std::string out(data, length);
    plist_to_bin_free(data);
    plist_free(dict);
    return out;
}

class ProbeTest : public ::testing::Test {
  protected:
    std::filesystem::path bundle() const {
        return root_.path() / "Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin";
    }
    void install(const std::string& infoList) {
        std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
        writeFile(bundle() / "Contents" / "Info.plist", infoList);
    }

    TempDir root_;
    ScopedEnv env_{"BRONTEL_SYSTEM_ROOT", root_.path().string()};
};

struct BundleCase {
    const char* name;
    std::function<std::string()> infoList;  // null: no Info.plist in the bundle
    Finding expected;
};

TEST_F(ProbeTest, ClassifiesInstalledBundles) {
    const auto entry = [](const std::string& value) {
        return "\t<key>CFBundleShortVersionString</key>\n\t" + value;
    };
    // clang-format off
    const BundleCase cases[] = {
        {"xml, recent", [&] { return xmlInfo(entry("<string>1.2.0</string>")); },
         Finding::upToDate("1.2.0")},
        {"xml, minimum", [&] { return xmlInfo(entry("<string>0.9.9</string>")); },
         Finding::upToDate("0.9.9")},
        {"xml, old", [&] { return xmlInfo(entry("<string>0.9.8.12</string>")); },
         Finding::tooOld("0.9.8.12")},
        {"binary, recent", [] { return binaryInfo("0.10"); }, Finding::upToDate("0.10")},
        {"binary, old", [] { return binaryInfo("0.9.9-beta"); }, Finding::tooOld("0.9.9-beta")},
        {"empty version", [&] { return xmlInfo(entry("<string></string>")); },
         Finding::notInstalled()},
        {"binary, empty version", [] { return binaryInfo(""); }, Finding::notInstalled()},
        {"no version", [] { return binaryInfo(nullptr); }, Finding::notInstalled()},
        {"version not a string", [&] { return xmlInfo(entry("<integer>2</integer>")); },
         Finding::notInstalled()},
        {"root not a dictionary", [] {
             return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                "<plist version=\"1.0\"><array><string>1.0</string></array></plist>");
         }, Finding::notInstalled()},
        {"not a property list", [] { return std::string("CFBundleShortVersionString=1.0\n"); },
         Finding::notInstalled()},
        {"empty file", [] { return std::string(); }, Finding::notInstalled()},
        {"no Info.plist", nullptr, Finding::notInstalled()},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::filesystem::remove_all(bundle());
        std::filesystem::create_directories(bundle() / "Contents");
        if (c.infoList) install(c.infoList());
        EXPECT_EQ(InstalledPluginProbe::probe(), c.expected) << c.name;
    }
}

TEST_F(ProbeTest, NoBundleMeansNotInstalled) {
    EXPECT_EQ(InstalledPluginProbe::probe(), Finding::notInstalled());
    // A plain file where the bundle should be is no bundle either.
    std::filesystem::create_directories(bundle().parent_path());
    writeFile(bundle(), xmlInfo("<key>CFBundleShortVersionString</key><string>1.0</string>"));
    EXPECT_EQ(InstalledPluginProbe::probe(), Finding::notInstalled());
}

TEST_F(ProbeTest, BundleIsLookedForInTheSystemPluginFolderOnly) {
    // The user's own plug-in folder does not count.
    ScopedEnv home("HOME", (root_.path() / "home").string());
    const auto userBundle =
        root_.path() / "home/Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin";
    std::filesystem::create_directories(userBundle / "Contents");
    writeFile(userBundle / "Contents" / "Info.plist", binaryInfo("2.0"));
    EXPECT_EQ(InstalledPluginProbe::probe(), Finding::notInstalled());
    EXPECT_EQ(InstalledPluginProbe::bundlePath(), bundle());
}

TEST_F(ProbeTest, TextsFollowAFreshProbeEachTime) {
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: not installed");
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(),
              "No Brontel plug-in is installed on this Mac. Run the Brontel installer again, "
              "then restart Pro Tools.");

    install(binaryInfo("0.9.8"));
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: 0.9.8 (too old for this app)");
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(),
              "The plug-in installed on this Mac is version 0.9.8, which is too old to talk to "
              "this app. Run the Brontel installer again to update it, then restart Pro Tools.");

    install(binaryInfo("1.4.2"));
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: 1.4.2");
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(), std::nullopt);
}

}  // namespace
