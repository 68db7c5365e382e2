/*
 * Checks the update checker: isNewer compares dotted versions numerically, decodeVersionInfo turns
 * a server reply into a version and URL, and osVersionFromOsRelease reduces os-release text to
 * three numbers. The fixture builds a checker whose HTTP client never answers. So only the methods
 * that need no network run: safeDownloadURL, which keeps https links and otherwise falls back to
 * the configured download page, and versionCheckURL, which builds the query string with an
 * instance identifier stored in preferences.
 */
#include "support/update_checker.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/manual_main_queue.h"

namespace brontel::support {
namespace {

TEST(UpdateChecker, IsNewerComparesNumbersNotText) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.4.10", "1.4.2", true},
        {"1.4.2", "1.4.10", false},
        {"1.4", "1.4.0", false},
        {"1.4.0", "1.4", false},
        {"1.2", "1.2", false},
        {"2", "1.99.99", true},
        {"1..5", "1.4", true},  // empty pieces are dropped
        {"1.x", "1.0", false},  // a piece that is not a number counts as 0
        {"1.0.1", "1.x", true},
        // Components longer than any integer type still compare by value.
        {"1.123456789012345678901234567890", "1.123456789012345678901234567889", true},
        {"1.0000000000000000000000000000002", "1.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateChecker, DecodeRefusesEveryMalformedReply) {
    // A valid reply is a JSON object with string "version" and "url" members; member order does
    // not matter, and other members are ignored.
    EXPECT_EQ(decodeVersionInfo(R"({"version":"1.4.10","url":"https://x/dl"})"),
              (VersionInfo{"1.4.10", "https://x/dl"}));
    EXPECT_EQ(decodeVersionInfo(R"({"url":"https://x","version":"2","extra":1})"),
              (VersionInfo{"2", "https://x"}));
    // Rejected cases include non-objects, a missing member, a member of the wrong type or null,
    // and an empty version. So is any version with a non-digit piece or an empty piece (unlike
    // isNewer, which drops empty pieces), and truncated JSON.
    for (const char* bad :
         {"", "not json", "<html>502</html>", "[]", "\"1.2\"", R"({"version":"1.2"})",
          R"({"url":"https://x"})", R"({"version":1.2,"url":"https://x"})",
          R"({"version":"1.2","url":null})", R"({"version":"","url":"https://x"})",
          R"({"version":"9.9-beta","url":"https://x"})", R"({"version":"v9","url":"https://x"})",
          R"({"version":"9..1","url":"https://x"})", R"({"version":"1.2","url":"https://x")"})
        EXPECT_FALSE(decodeVersionInfo(bad)) << bad;
}

TEST(UpdateChecker, OsVersionIsThreeNumbers) {
    struct Case {
        const char* text;
        const char* version;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0.0"},
        {"VERSION_ID=22.04\n", "22.4.0"},
        {"VERSION_ID='39.1.7.9'\n", "39.1.7"},
        {"VERSION_ID=\"15-rc1\"\n", "15.0.0"},
        {"NAME=Arch\n", "0.0.0"},
        {"", "0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(osVersionFromOsRelease(c.text), c.version) << c.text;
}

class UpdateCheckerModel : public ::testing::Test {
  protected:
    base::ManualMainQueue queue;
    base::InMemoryPreferences prefs;
    struct NoNetwork final : base::HttpClient {
        // The callback is dropped and never called, so no reply ever reaches the checker.
        void send(base::HttpRequest, std::function<void(base::HttpResponse)>) override {}
    } http;
    // Returned by the detection lambda given to create, so a test can change what the next checker
    // reports.
    std::optional<std::string> proTools;

    std::shared_ptr<UpdateChecker> make(std::string appVersion = "1.4.2") {
        // The last two arguments are the version-check endpoint and the fallback download page
        // that safeDownloadURL returns for rejected links.
        return UpdateChecker::create({queue, prefs, http, std::move(appVersion), "12.0.0",
                                      [this] { return proTools; },
                                      "https://h/api/version-lite.json", "https://h/download"});
    }
};

TEST_F(UpdateCheckerModel, SafeDownloadUrlAcceptsOnlyHttps) {
    auto checker = make();
    // The scheme match ignores case, and the accepted URL is returned unchanged.
    for (const char* good : {"https://example.com/dl", "HTTPS://example.com/x?y=1"})
        EXPECT_EQ(checker->safeDownloadURL(good), good);
    // Rejected URLs include other schemes, no scheme, no host after "https:", and a space in the
    // host.
    for (const char* bad :
         {"http://example.com/dl", "file:///etc/passwd", "javascript:alert(1)", "example.com/dl",
          "", "https:", "https:///nohost", "httpsx://a", "brontel://open", "https://exa mple.com"})
        EXPECT_EQ(checker->safeDownloadURL(bad), "https://h/download") << bad;
}

TEST_F(UpdateCheckerModel, QueryItemsInOrderAndTheIdentifierIsKept) {
    auto checker = make();
    const std::string first = checker->versionCheckURL();
    // The first versionCheckURL call leaves the identifier stored under kInstanceIdKey.
    const auto id = prefs.getString(UpdateChecker::kInstanceIdKey);
    ASSERT_TRUE(id.present());
    // The identifier has the uppercase version-4 UUID form, with the variant digit 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        *id.value,
        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << *id.value;
    // The query items come in a fixed order: app_version, os_version, then instance_id.
    EXPECT_EQ(first,
              "https://h/api/version-lite.json?app_version=1.4.2&os_version=12.0.0"
              "&instance_id=" +
                  *id.value);
    // Next launch: the same identifier; Pro Tools installed adds its version last.
    proTools = "2024.10.2";
    // A new checker on the same preferences reuses the stored identifier; a detected version is
    // added last as pt_version.
    EXPECT_EQ(make()->versionCheckURL(), first + "&pt_version=2024.10.2");
    // An empty app version is sent as "?", percent-encoded as %3F.
    EXPECT_NE(make("")->versionCheckURL().find("?app_version=%3F&os_version="), std::string::npos);
}

}  // namespace
}  // namespace brontel::support
