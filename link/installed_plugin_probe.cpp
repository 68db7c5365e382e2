#include "link/installed_plugin_probe.h"

#include <plist/plist.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <vector>

#include "base/paths.h"

namespace brontel::link {

namespace {

// An information list is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxInfoListBytes = 16 * 1024 * 1024;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxInfoListBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(static_cast<size_t>(size), '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
    return data;
}

// XML or binary property list; null when it is neither.
PlistPtr parsePlist(const std::string& data) {
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(data.size());
    if (plist_is_binary(data.data(), length)) {
        plist_from_bin(data.data(), length, &root);
    } else {
        plist_from_xml(data.data(), length, &root);
    }
    return PlistPtr(root);
}

// The bundle's short version string; empty when there is none to read.
std::string installedVersion() {
    const auto bundle = InstalledPluginProbe::bundlePath();
    std::error_code ec;
    if (!std::filesystem::is_directory(bundle, ec)) return {};
    const auto data = readWholeFile(bundle / "Contents" / "Info.plist");
    if (!data) return {};
    const PlistPtr root = parsePlist(*data);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return {};
    const std::string key(InstalledPluginProbe::kVersionKey);
    plist_t entry = plist_dict_get_item(root.get(), key.c_str());
    if (!entry || plist_get_node_type(entry) != PLIST_STRING) return {};
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(entry, &length);
    if (!text) return {};
    return std::string(text, static_cast<size_t>(length));
}

// A component as a signed 64-bit base-10 number; anything else counts as 0.
int64_t componentValue(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (const char c : digits)
        if (c < '0' || c > '9') return 0;
    // Converted with its sign so that the most negative value still fits.
    const std::string_view signedText =
        negative ? text.substr(text.size() - digits.size() - 1) : digits;
    int64_t value = 0;
    const auto res =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value, 10);
    if (res.ec != std::errc{} || res.ptr != signedText.data() + signedText.size()) return 0;
    return value;
}

std::vector<int64_t> components(std::string_view version) {
    std::vector<int64_t> out;
    size_t pos = 0;
    while (pos <= version.size()) {
        const auto dot = version.find('.', pos);
        const auto end = dot == std::string_view::npos ? version.size() : dot;
        if (end > pos) out.push_back(componentValue(version.substr(pos, end - pos)));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return out;
}

}  // namespace

std::filesystem::path InstalledPluginProbe::bundlePath() {
    return base::systemPath(kBundlePath);
}

bool InstalledPluginProbe::isOlder(std::string_view a, std::string_view than) {
    const auto left = components(a);
    const auto right = components(than);
    const size_t n = std::max(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
        const int64_t x = i < left.size() ? left[i] : 0;
        const int64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x < y;
    }
    return false;
}

InstalledPluginProbe::Finding InstalledPluginProbe::probe() {
    std::string version = installedVersion();
    if (version.empty()) return Finding::notInstalled();
    if (isOlder(version, kMinimumVersion)) return Finding::tooOld(std::move(version));
    return Finding::upToDate(std::move(version));
}

std::string InstalledPluginProbe::summaryLine() {
    const Finding f = probe();
    switch (f.kind) {
        case Finding::Kind::upToDate:
            return "Plug-in: " + f.version;
        case Finding::Kind::tooOld:
            return "Plug-in: " + f.version + " (too old for this app)";
        case Finding::Kind::notInstalled:
            break;
    }
    return "Plug-in: not installed";
}

std::optional<std::string> InstalledPluginProbe::learnFailureNote() {
    const Finding f = probe();
    switch (f.kind) {
        case Finding::Kind::tooOld:
            return "The plug-in installed on this Mac is version " + f.version +
                   ", which is too old to talk "
                   "to this app. Run the Brontel installer again to update it, then "
                   "restart Pro Tools.";
        case Finding::Kind::notInstalled:
            return "No Brontel plug-in is installed on this Mac. Run the Brontel installer "
                   "again, then restart Pro Tools.";
        case Finding::Kind::upToDate:
            break;
    }
    return std::nullopt;
}

}  // namespace brontel::link
