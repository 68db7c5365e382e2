/*
 * Checks once per launch for a newer published version and offers it to the user. checkOnLaunch
 * schedules performCheck three seconds later on the main queue. performCheck sends a GET whose
 * query carries the running version, the OS version and a per-installation id kept in preferences.
 * handleReply decodes the JSON reply, compares versions component by component, and posts
 * promptForUpdate back to the main queue. The reply and prompt callbacks hold only weak
 * references, and create is the only way to build a checker, which gives shared_from_this an
 * owning shared_ptr.
 */
#include "support/update_checker.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace brontel::support {
namespace {

// Accepts digits separated by single dots: "1.2.3" passes, while "", ".1", "1.", "1..2" and "1.2b"
// are refused.
bool isDottedDecimal(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    bool previousDot = false;
    for (char c : text) {
        if (c == '.') {
            if (previousDot) return false;
            previousDot = true;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            previousDot = false;
        } else {
            return false;
        }
    }
    return true;
}

// A component as a decimal number of any length, leading zeros dropped; "" for a piece that is
// not a number (it counts as 0).
std::string numericComponent(std::string_view piece) {
    // Example: "007" gives "7", "000" gives "" (zero), and "1a" gives "".
    for (char c : piece)
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    size_t first = 0;
    while (first < piece.size() && piece[first] == '0') ++first;
    return std::string(piece.substr(first));
}

std::vector<std::string> components(std::string_view version) {
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are skipped, so "1..2" yields ["1", "2"] and "" yields nothing. After the last
    // piece, start passes the end and the loop stops.
    while (start <= version.size()) {
        size_t dot = version.find('.', start);
        if (dot == std::string_view::npos) dot = version.size();
        if (dot > start) out.push_back(numericComponent(version.substr(start, dot - start)));
        start = dot + 1;
    }
    return out;
}

// Compares two canonical decimal strings ("" is zero).
int compareNumbers(const std::string& a, const std::string& b) {
    // With no leading zeros, the longer string is the larger number, so "10" beats "9" on length
    // before any digit is compared.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // RFC 3986 unreserved characters pass unchanged and every other byte becomes %XX. So "1.2
        // beta" encodes as "1.2%20beta", and a two-byte UTF-8 character becomes two escapes.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string newUuid() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (auto& b : bytes) b = static_cast<unsigned char>(device() & 0xFF);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, in upper-case hex.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

std::string schemeOf(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    return scheme;
}

}  // namespace

std::optional<VersionInfo> decodeVersionInfo(std::string_view body) {
    // Parses without exceptions: malformed text comes back discarded instead of throwing.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto version = json.find("version");
    const auto url = json.find("url");
    if (version == json.end() || url == json.end() || !version->is_string() || !url->is_string())
        return std::nullopt;
    VersionInfo info{version->get<std::string>(), url->get<std::string>()};
    // A garbled version could read as "newer" and nag the user for nothing.
    if (!isDottedDecimal(info.version)) return std::nullopt;
    return info;
}

std::string osVersionFromOsRelease(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::string value;
    while (std::getline(lines, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID=". Surrounding quotes are dropped only when both ends
        // carry the same quote.
        value = line.substr(11);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        break;
    }
    std::array<std::string, 3> parts{"0", "0", "0"};
    size_t index = 0;
    std::string current;
    // Each dot ends a component. Components past the third are counted but ignored, and an empty
    // or all-zero one stays "0". Example: VERSION_ID="22.04" gives "22.4.0", and "1..2" gives
    // "1.0.2".
    auto flush = [&] {
        if (index < parts.size() && !current.empty()) {
            const std::string n = numericComponent(current);
            parts[index] = n.empty() ? "0" : n;
        }
        ++index;
        current.clear();
    };
    for (char c : value) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            current += c;
        } else if (c == '.') {
            flush();
        } else {
            break;  // "12-rc1", "rolling": only the leading numbers count
        }
    }
    if (!current.empty()) flush();
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string currentOsVersion() {
    // The first file that opens is used even if it has no VERSION_ID, which then gives "0.0.0".
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::stringstream buffer;
        buffer << in.rdbuf();
        return osVersionFromOsRelease(buffer.str());
    }
    return "0.0.0";
}

std::shared_ptr<UpdateChecker> UpdateChecker::create(Environment environment) {
    return std::shared_ptr<UpdateChecker>(new UpdateChecker(std::move(environment)));
}

void UpdateChecker::checkOnLaunch() {
    BRONTEL_ASSERT_MAIN(env_.mainQueue);
    launchTimer_ = env_.mainQueue.postAfter(
        std::chrono::seconds(3),
        base::weakly(shared_from_this(), [](UpdateChecker& self) { self.performCheck(); }));
}

bool UpdateChecker::isNewer(std::string_view a, std::string_view than) {
    const auto left = components(a);
    const auto right = components(than);
    const size_t n = std::max(left.size(), right.size());
    // Missing components count as zero, so "1.2" equals "1.2.0" and is not newer, while "1.10" is
    // newer than "1.9".
    for (size_t i = 0; i < n; ++i) {
        const std::string l = i < left.size() ? left[i] : std::string();
        const std::string r = i < right.size() ? right[i] : std::string();
        const int order = compareNumbers(l, r);
        if (order != 0) return order > 0;
    }
    return false;
}

std::string UpdateChecker::safeDownloadURL(std::string_view text) const {
    const bool hasAuthority = text.size() > 8 && schemeOf(text) == "https" &&
                              text.substr(5, 3) == "://" && text[8] != '/';
    const bool clean = text.find_first_of(" \t\r\n") == std::string_view::npos;
    if (hasAuthority && clean) return std::string(text);
    return env_.downloadPageURL;
}

std::string UpdateChecker::anonymousInstanceId() {
    // The id is generated once and stored, so later launches send the same one.
    if (auto stored = env_.preferences.getString(kInstanceIdKey); stored.present())
        return *stored.value;
    std::string id = newUuid();
    env_.preferences.setString(kInstanceIdKey, id);
    return id;
}

std::string UpdateChecker::versionCheckURL() {
    std::string url = env_.versionCheckURL;
    // An unknown running version is sent as "?", which encodes to %3F.
    url += "?app_version=" + percentEncode(env_.appVersion.empty() ? "?" : env_.appVersion);
    url += "&os_version=" + percentEncode(env_.osVersion);
    url += "&instance_id=" + percentEncode(anonymousInstanceId());
    if (env_.proToolsVersion) {
        // pt_version is added only when the callback is set and returns a non-empty value.
        if (auto pt = env_.proToolsVersion(); pt && !pt->empty())
            url += "&pt_version=" + percentEncode(*pt);
    }
    return url;
}

void UpdateChecker::performCheck() {
    base::HttpRequest request;
    request.method = "GET";
    request.url = versionCheckURL();
    request.timeout = env_.requestTimeout;
    env_.http.send(std::move(request),
                   [weak = weak_from_this()](const base::HttpResponse& response) {
                       if (auto self = weak.lock()) self->handleReply(response);
                   });
}

void UpdateChecker::handleReply(const base::HttpResponse& response) {
    // A failed or empty response, an undecodable reply, an unknown running version or a version
    // that is not newer each end the check silently.
    if (!response.ok || response.body.empty()) return;
    const auto info = decodeVersionInfo(response.body);
    if (!info) return;
    if (env_.appVersion.empty()) return;
    if (!isNewer(info->version, env_.appVersion)) return;
    // The prompt goes to the main queue carrying copies of the version and URL, so it does not
    // depend on the response outliving this call.
    env_.mainQueue.post([weak = weak_from_this(), version = info->version, url = info->url] {
        auto self = weak.lock();
        if (self && self->promptForUpdate) self->promptForUpdate(version, url);
    });
}

// Example: ("2.1", "2.0") gives "Brontel 2.1 is available. You have 2.0."
std::string updateAvailableText(const std::string& latestVersion, const std::string& running) {
    return "Brontel " + latestVersion + " is available. You have " + running + ".";
}

}  // namespace brontel::support
