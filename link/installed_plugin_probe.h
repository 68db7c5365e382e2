#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brontel::link {

// Whether the companion plug-in is installed on this computer and recent enough to talk to this
// application. Holds no state: every question reads the installed bundle afresh.
class InstalledPluginProbe {
  public:
    static constexpr std::string_view kBundlePath =
        "/Library/Application Support/Avid/Audio/Plug-Ins/Brontel.aaxplugin";
    static constexpr std::string_view kVersionKey = "CFBundleShortVersionString";
    static constexpr std::string_view kMinimumVersion = "0.9.9.0";

    struct Finding {
        enum class Kind { tooOld, upToDate, notInstalled };
        Kind kind = Kind::notInstalled;
        std::string version;  // empty for notInstalled

        static Finding tooOld(std::string v) { return {Kind::tooOld, std::move(v)}; }
        static Finding upToDate(std::string v) { return {Kind::upToDate, std::move(v)}; }
        static Finding notInstalled() { return {}; }
        bool operator==(const Finding&) const = default;
    };

    // Reads the installed bundle (under $BRONTEL_SYSTEM_ROOT when set) and classifies it.
    static Finding probe();
    // Dotted versions compared by their leading numeric components (after an optional "v"; a
    // suffix such as "-beta" is ignored), each a number of any length; a missing component
    // counts as 0, so equal versions are not older.
    static bool isOlder(std::string_view a, std::string_view than);

    // "Plug-in: …" for the debug window's system information.
    static std::string summaryLine();
    // Why a learn cannot reach the plug-in, when the installed one explains it.
    static std::optional<std::string> learnFailureNote();

    static std::filesystem::path bundlePath();

    InstalledPluginProbe() = delete;
};

}  // namespace brontel::link
