#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.h"
#include "base/main_queue.h"
#include "base/preferences.h"

namespace brontel::support {

// The reply of the version check.
struct VersionInfo {
    std::string version;
    std::string url;
    bool operator==(const VersionInfo&) const = default;
};

// Decodes the reply: a JSON object with the string members "version" (dotted decimal) and
// "url". Anything else — not JSON, a member missing or of another type, a version that is not
// dotted decimal — is refused.
std::optional<VersionInfo> decodeVersionInfo(std::string_view body);

// "major.minor.patch" from the text of an os-release file (VERSION_ID, padded with zeros);
// "0.0.0" when it names no version.
std::string osVersionFromOsRelease(std::string_view osReleaseText);
// The same for this machine (/etc/os-release, else /usr/lib/os-release).
std::string currentOsVersion();

// Asks the maker's web service once per launch whether a newer version is published.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
  public:
    static constexpr std::string_view kInstanceIdKey = "analytics.anonymousInstanceId";

    struct Environment {
        base::MainQueue& mainQueue;
        base::Preferences& preferences;
        base::HttpClient& http;
        std::string appVersion;  // empty: the running version is unknown
        std::string osVersion;   // major.minor.patch
        std::function<std::optional<std::string>()> proToolsVersion;
        std::string versionCheckURL;  // without query
        std::string downloadPageURL;  // the fallback download page
        std::chrono::milliseconds requestTimeout{8000};
    };

    static std::shared_ptr<UpdateChecker> create(Environment environment);

    // Main thread: performCheck three seconds later.
    void checkOnLaunch();
    void performCheck();

    // Shown on the main queue for a real newer version; set by the shell.
    std::function<void(const std::string& latestVersion, const std::string& downloadURL)>
        promptForUpdate;

    static bool isNewer(std::string_view a, std::string_view than);
    std::string safeDownloadURL(std::string_view text) const;
    std::string anonymousInstanceId();
    std::string versionCheckURL();
    const std::string& runningVersion() const { return env_.appVersion; }

  private:
    explicit UpdateChecker(Environment environment) : env_(std::move(environment)) {}
    void handleReply(const base::HttpResponse& response);

    Environment env_;
    base::TimerHandle launchTimer_;
};

// The alert's informative text.
std::string updateAvailableText(const std::string& latestVersion, const std::string& running);

}  // namespace brontel::support
