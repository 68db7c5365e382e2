#include "link/installed_plugin_probe.h"

#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "base/paths.h"

namespace brontel::link {

namespace {

// An information list is a few kilobytes, a handful of levels deep; anything beyond these is not
// one. The depth matters most: the property-list library recurses once per level, so a crafted
// file nested a hundred thousand deep would run it off the end of the stack.
constexpr std::uintmax_t kMaxInfoListBytes = 1024 * 1024;
constexpr size_t kMaxInfoListDepth = 64;

// Whether an XML property list nests no deeper than `limit` elements. Counts like the parser reads:
// comments, CDATA and declarations hold no elements; quoted attribute values may hold '>' or "/>".
// Entity declarations are refused outright, since expanding one can add elements of its own.
bool xmlNestingWithin(std::string_view text, size_t limit) {
    if (text.find("<!ENTITY") != std::string_view::npos) return false;
    size_t depth = 0;
    size_t i = 0;
    const auto skipPast = [&](std::string_view end, size_t from) {
        const auto at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast("-->", i + 4);
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast("]]>", i + 9);
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            i = skipPast(">", i + 2);
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            i = skipPast(">", i + 2);
        } else {
            // An opening tag: to its '>', outside quotes; "/>" closes it at once.
            char quote = 0;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool selfClosing = j < text.size() && text[j - 1] == '/';
            if (!selfClosing && ++depth > limit) return false;
            i = j;
        }
    }
    return true;
}

uint64_t bigEndian(const unsigned char* p, size_t size) {
    uint64_t v = 0;
    for (size_t k = 0; k < size; ++k) v = (v << 8) | p[k];
    return v;
}

// Whether a binary property list is well formed enough to walk and nests no deeper than `limit`
// containers. Objects may be shared, so this is the longest path from the top object, each object
// visited once; a cycle is refused.
bool binaryNestingWithin(std::string_view data, size_t limit) {
    constexpr size_t kHeader = 8, kTrailer = 32;
    if (data.size() < kHeader + kTrailer) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* trailer = bytes + data.size() - kTrailer;
    const size_t offsetSize = trailer[6], refSize = trailer[7];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const uint64_t tableEnd = data.size() - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (table < kHeader || table > tableEnd) return false;
    if (objects == 0 || objects > (tableEnd - table) / offsetSize || top >= objects) return false;

    struct Node {
        uint64_t refs = 0;   // where its references start
        uint64_t count = 0;  // how many
    };
    // A container's references; a leaf has none. False when the object is malformed.
    const auto node = [&](uint64_t index, Node& out) {
        const uint64_t at = bigEndian(bytes + table + index * offsetSize, offsetSize);
        if (at < kHeader || at >= table) return false;
        const unsigned type = bytes[at] >> 4;
        out = {};
        if (type != 0xA && type != 0xC && type != 0xD) return true;
        uint64_t count = bytes[at] & 0x0F;
        uint64_t p = at + 1;
        if (count == 0x0F) {
            if (p >= table || (bytes[p] >> 4) != 0x1 || (bytes[p] & 0x0F) > 3) return false;
            const size_t width = size_t{1} << (bytes[p] & 0x0F);
            if (p + 1 + width > table) return false;
            count = bigEndian(bytes + p + 1, width);
            p += 1 + width;
        }
        const uint64_t factor = type == 0xD ? 2 : 1;  // a dictionary lists its keys, then values
        if (count > (table - p) / refSize / factor) return false;
        out = {p, count * factor};
        return true;
    };

    enum : unsigned char { unseen, open, done };
    std::vector<unsigned char> state(objects, unseen);
    std::vector<uint32_t> height(objects, 0);
    struct Frame {
        uint64_t index;
        Node node;
        uint64_t next = 0;
        uint32_t tallest = 0;
    };
    std::vector<Frame> stack;
    Frame first{top, {}};
    if (!node(top, first.node)) return false;
    state[top] = open;
    stack.push_back(first);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.node.count) {
            height[f.index] = f.tallest + 1;
            if (height[f.index] > limit) return false;
            state[f.index] = done;
            const uint32_t h = height[f.index];
            stack.pop_back();
            if (!stack.empty()) stack.back().tallest = std::max(stack.back().tallest, h);
            continue;
        }
        const uint64_t child = bigEndian(bytes + f.node.refs + f.next * refSize, refSize);
        ++f.next;
        if (child >= objects) return false;
        if (state[child] == done) {
            f.tallest = std::max(f.tallest, height[child]);
        } else if (state[child] == open) {
            return false;  // a container inside itself
        } else {
            Frame next{child, {}};
            if (!node(child, next.node)) return false;
            state[child] = open;
            stack.push_back(next);  // `f` is not used past this point
        }
    }
    return true;
}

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

// XML or binary property list; null when it is neither, or nested too deep to be read safely.
PlistPtr parsePlist(const std::string& data) {
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(data.size());
    if (plist_is_binary(data.data(), length)) {
        if (!binaryNestingWithin(data, kMaxInfoListDepth)) return nullptr;
        plist_from_bin(data.data(), length, &root);
    } else {
        if (!xmlNestingWithin(data, kMaxInfoListDepth)) return nullptr;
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

// The leading numeric components of a version: an optional "v", then digit runs joined by dots,
// up to the first thing that is not one ("0.9.10-beta" is 0, 9, 10; "1-beta" is 1). Empty
// components are left out, so "1..2" is 1, 2. Each keeps its digits without leading zeros, so a
// component of any length compares as a number.
std::vector<std::string_view> components(std::string_view version) {
    if (!version.empty() && (version.front() == 'v' || version.front() == 'V'))
        version.remove_prefix(1);
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < version.size()) {
        if (version[pos] == '.') {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
        if (end == pos) break;  // not a number: the rest is a suffix
        std::string_view digits = version.substr(pos, end - pos);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        out.push_back(digits);
        if (end < version.size() && version[end] != '.') break;  // "10-beta": the suffix ends it
        pos = end;
    }
    return out;
}

// Two digit strings without leading zeros, as numbers.
int compareNumbers(std::string_view x, std::string_view y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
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
        const std::string_view x = i < left.size() ? left[i] : "0";
        const std::string_view y = i < right.size() ? right[i] : "0";
        if (const int c = compareNumbers(x, y); c != 0) return c < 0;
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
