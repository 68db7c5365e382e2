/*
 * Tests InstalledPluginProbe against a plug-in bundle laid out under a temporary root, which the
 * BRONTEL_SYSTEM_ROOT variable points the probe at. The helpers build Info.plist contents in three
 * forms: XML text, binary lists from libplist, and hand-written binary or XML lists nested far
 * deeper than usual. Each test installs one of these, calls the static probe or its text helpers,
 * and compares the Finding. A table checks isOlder on its own. The nesting cases run on a
 * small-stack thread, so runaway recursion shows as a crash.
 */
#include "link/installed_plugin_probe.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <pthread.h>

#include <functional>
#include <string_view>

#include "common/temp_dir.h"

using brontel::link::InstalledPluginProbe;
using Finding = InstalledPluginProbe::Finding;
using brontel::testing::ScopedEnv;
using brontel::testing::TempDir;
using brontel::testing::writeFile;

namespace {

// One row: whether isOlder(a, b) should hold, that is, whether a counts as older than b.
struct VersionCase {
    const char* a;
    const char* b;
    bool older;
};

// Several pairs appear in both orders, so a comparison that answered the same way regardless of
// order would fail.
TEST(InstalledPluginProbe, VersionComparison) {
    // clang-format off
    const VersionCase cases[] = {
        {"0.9.9", "0.9.9.0", false},      // missing components count as 0
        {"0.9.9.0", "0.9.9.0", false},    // equal is not older
        {"0.9.8.12", "0.9.9.0", true},
        {"0.10", "0.9.9.0", false},       // numbers, not text
        {"1.0", "0.9.9.0", false},
        // A suffix after the numbers is not part of the comparison.
        {"0.9.10-beta", "0.9.9.0", false},
        {"0.9.9-beta", "0.9.9.0", false},
        {"0.9.8-rc.7", "0.9.9.0", true},
        {"1-beta", "0.9.9.0", false},
        {"1.2-beta.3", "1.2.1", true},    // nothing after the suffix counts
        {"v1.2", "0.9.9.0", false},       // a leading "v" is not
        {"V0.9.8", "0.9.9.0", true},
        {"vv1", "0.1", true},
        // Components of any length, leading zeros or not.
        {"99999999999999999999", "1", false},
        {"0.9.100000000000000000000000000000", "0.9.9.0", false},
        {"18446744073709551616", "18446744073709551615", false},
        {"18446744073709551615", "18446744073709551616", true},
        {"0.9.009", "0.9.9.0", false},
        {"0.9.0010", "0.9.9.0", false},
        {"0.0009", "0.9", false},
        {"9223372036854775807", "9223372036854775806", false},
        {"0.9.9.1", "0.9.9", false},
        {"0.9.9", "0.9.9.1", true},
        {"1..2", "1.2", false},           // empty components are left out
        {"1.2.", "1.2.0", false},         // a trailing dot adds nothing
        {".1", "1", false},
        {"+1.0", "1", true},              // a sign is no number: nothing to compare
        {"1.-1", "1", false},
        {" 1", "1", true},                // nor is padding
        {"", "0.0", false},
        {"", "0.0.1", true},
        {"abc", "0", false},
        {"0.9.9.0", "0.9.9-beta", false},
        {"0.9.8.99", "v0.9.9", true},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(InstalledPluginProbe::isOlder(c.a, c.b), c.older) << c.a << " vs " << c.b;
}

// The version entry is pasted in as raw text between the identifier and the package type. Callers
// can therefore give a well-formed key and value, a value of the wrong type, or nothing at all.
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
    // A null version leaves the key out, which is not the same as an empty string: the two make
    // the "no version" and "binary, empty version" cases.
    if (version) plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version));
    char* data = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the buffer, so it is released with plist_to_bin_free once copied;
    // freeing the dictionary also frees the strings set into it.
    plist_to_bin(dict, &data, &length);
    std::string out(data, length);
    plist_to_bin_free(data);
    plist_free(dict);
    return out;
}

// A binary list by hand, since the library cannot write what it cannot read: a dictionary with
// the version and a "Nest" entry holding arrays `depth` deep (or, with `loop`, an array that holds
// itself).
std::string deepBinaryInfo(size_t depth, bool loop = false) {
    // Objects are numbered in the order they are written: 0 is the dictionary, 1 and 2 the keys, 3
    // the version, and the arrays start at 4. Each object's start goes into offsets, and the
    // trailer points at that table.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    const auto be = [&](uint64_t v, size_t width) {
        for (size_t k = width; k-- > 0;) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    const auto ascii = [&](std::string_view text) {
        offsets.push_back(out.size());
        // Short strings keep their length in the marker byte. Longer ones, such as the
        // 26-character version key, give it in a one-byte integer after the marker, so text over
        // 255 characters would not fit.
        if (text.size() < 15) {
            out.push_back(static_cast<char>(0x50 | text.size()));
        } else {
            out.push_back(static_cast<char>(0x5F));
            out.push_back(static_cast<char>(0x10));
            out.push_back(static_cast<char>(text.size()));
        }
        out += text;
    };
    // References are 4 bytes wide because deep chains name objects past 65535, which 2 bytes
    // cannot hold: 150,000 levels reach object 150,003.
    constexpr size_t kRef = 4;
    offsets.push_back(out.size());
    out.push_back(static_cast<char>(0xD2));  // object 0: two keys, 1 and 2, values 3 and 4
    for (uint64_t r : {1, 2, 3, 4}) be(r, kRef);
    ascii("CFBundleShortVersionString");
    ascii("Nest");
    ascii("1.2.0");
    for (size_t i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        const uint64_t self = 4 + i;
        // The loop case writes one array whose only element is itself, whatever the depth, and
        // stops there.
        if (loop) {
            out.push_back(static_cast<char>(0xA1));
            be(self, kRef);
            break;
        }
        // Every array but the last holds one reference to the next: depth 3 gives objects 4 → 5 →
        // 6, with 6 empty.
        out.push_back(static_cast<char>(i + 1 < depth ? 0xA1 : 0xA0));
        if (i + 1 < depth) be(self + 1, kRef);
    }
    const uint64_t table = out.size();
    for (uint64_t o : offsets) be(o, 4);
    // The 32-byte trailer: six unused bytes, the offset and reference widths, the object count,
    // the top object, and where the offset table starts.
    out.append(6, '\0');
    out.push_back(4);  // offset size
    out.push_back(static_cast<char>(kRef));
    be(offsets.size(), 8);
    be(0, 8);  // the top object
    be(table, 8);
    return out;
}

std::string repeat(std::string_view text, size_t times) {
    std::string out;
    // Reserving once keeps 200,000 copies from growing the string step by step.
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Nest holds depth opening tags, then as many closing ones; with the default tag, 200,000 levels
// make 3,000,000 bytes of markup.
std::string deepXmlInfo(size_t depth, std::string_view open = "<array>") {
    return xmlInfo(
        "\t<key>CFBundleShortVersionString</key>\n\t<string>1.2.0</string>\n"
        "\t<key>Nest</key>\n\t" +
        repeat(open, depth) + repeat("</array>", depth));
}

// Runs `work` on a thread with the stack of a worker thread rather than the main thread's 8 MiB, so
// that deep recursion shows at depths a file under the size limit can reach.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 512 KiB is far below the main thread's stack, so a parser that recurses once per level
    // overflows it at depths a file under the limit can still reach.
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    // A lambda with no captures converts to the plain function pointer pthread_create takes; the
    // std::function comes back through the void* argument.
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work)),
        0);
    // Joining before returning keeps `work`, and whatever it captured by reference, alive for the
    // whole run. It also makes the thread's results visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

class ProbeTest : public ::testing::Test {
  protected:
    std::filesystem::path bundle() const {
        return root_.path() / "Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin";
    }
    void install(const std::string& infoList) {
        // MacOS is created too, so an installed bundle has the folder layout as well as the list.
        std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
        writeFile(bundle() / "Contents" / "Info.plist", infoList);
    }

    TempDir root_;
    // Declared after root_, so root_ already exists when its path is read here, and env_ is
    // destroyed before root_.
    ScopedEnv env_{"BRONTEL_SYSTEM_ROOT", root_.path().string()};
};

struct BundleCase {
    const char* name;
    std::function<std::string()> infoList;  // null: no Info.plist in the bundle
    Finding expected;
};

TEST_F(ProbeTest, ClassifiesInstalledBundles) {
    // Builds the version key followed by whatever value text a case gives, so the value's type and
    // content can vary.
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
        {"binary, old", [] { return binaryInfo("0.9.8-beta"); }, Finding::tooOld("0.9.8-beta")},
        {"pre-release of a newer version", [&] { return xmlInfo(entry("<string>0.9.10-beta</string>")); },
         Finding::upToDate("0.9.10-beta")},
        {"prefixed", [] { return binaryInfo("v1.2"); }, Finding::upToDate("v1.2")},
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
        // Each case starts from an empty Contents folder, so no list from the previous case can
        // leak in. This means "no Info.plist" has the folder but not the file.
        std::filesystem::remove_all(bundle());
        std::filesystem::create_directories(bundle() / "Contents");
        if (c.infoList) install(c.infoList());
        EXPECT_EQ(InstalledPluginProbe::probe(), c.expected) << c.name;
    }
}

// A crafted list must not take the application down: too deep or too large is "not installed",
// while ordinary nesting still reads.
TEST_F(ProbeTest, RefusesListsNestedTooDeepBeforeParsing) {
    // clang-format off
    const BundleCase cases[] = {
        {"xml, a few levels", [] { return deepXmlInfo(20); }, Finding::upToDate("1.2.0")},
        {"binary, a few levels", [] { return deepBinaryInfo(20); }, Finding::upToDate("1.2.0")},
        {"xml, 50,000 levels", [] { return deepXmlInfo(50'000); }, Finding::notInstalled()},
        {"binary, 50,000 levels", [] { return deepBinaryInfo(50'000); }, Finding::notInstalled()},
        {"xml, 200,000 levels", [] { return deepXmlInfo(200'000); }, Finding::notInstalled()},
        {"binary, 150,000 levels", [] { return deepBinaryInfo(150'000); },
         Finding::notInstalled()},
        // A quoted "/>" does not close the tag it stands in.
        {"xml, quoted self-closing", [] { return deepXmlInfo(50'000, "<array a='/>'>"); },
         Finding::notInstalled()},
        {"xml, entity declaration", [] {
             // An internal entity that would expand into an array inside the dictionary; a list
             // that declares one counts as not installed.
             return std::string(R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "<array/>">]>)"
                                "<plist><dict><key>CFBundleShortVersionString</key>"
                                "<string>1.0</string><key>x</key>&a;</dict></plist>");
         }, Finding::notInstalled()},
        {"binary, an array inside itself", [] { return deepBinaryInfo(1, true); },
         Finding::notInstalled()},
        {"binary, cut short", [] { return deepBinaryInfo(20).substr(0, 60); },
         Finding::notInstalled()},
        {"too large", [] { return xmlInfo("<key>CFBundleShortVersionString</key><string>1.0</string>"
                                          "<key>Pad</key><string>" + std::string(1100 * 1024, 'x') +
                                          "</string>"); }, Finding::notInstalled()},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::filesystem::remove_all(bundle());
        install(c.infoList());
        Finding found;
        // found is written on the small-stack thread and read only after onSmallStack has joined
        // it.
        onSmallStack([&] { found = InstalledPluginProbe::probe(); });
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST_F(ProbeTest, NoBundleMeansNotInstalled) {
    // The temporary root starts empty, so here the bundle folder does not exist at all.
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
    // bundlePath() names the system location even when nothing is installed there.
    EXPECT_EQ(InstalledPluginProbe::bundlePath(), bundle());
}

TEST_F(ProbeTest, TextsFollowAFreshProbeEachTime) {
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: not installed");
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(),
              "No Brontel plug-in is installed on this Mac. Run the Brontel installer again, "
              "then restart Pro Tools.");

    // Each text call reflects the list installed at that moment, so a new install changes the next
    // answer without any reset.
    install(binaryInfo("0.9.8"));
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: 0.9.8 (too old for this app)");
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(),
              "The plug-in installed on this Mac is version 0.9.8, which is too old to talk to "
              "this app. Run the Brontel installer again to update it, then restart Pro Tools.");

    install(binaryInfo("1.4.2"));
    EXPECT_EQ(InstalledPluginProbe::summaryLine(), "Plug-in: 1.4.2");
    // An up-to-date plug-in gives no failure note at all.
    EXPECT_EQ(InstalledPluginProbe::learnFailureNote(), std::nullopt);
}

}  // namespace
