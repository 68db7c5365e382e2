#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace brontel::session {

// One on-screen window as the platform's window list gives it.
struct ListedWindow {
    std::string ownerName;             // the application that shows it
    std::optional<base::Rect> bounds;  // top-left origin, as window servers give them
    int64_t layer = 0;                 // higher is further up
    int64_t number = 0;                // the window server's id for it
    friend bool operator==(const ListedWindow&, const ListedWindow&) = default;
};

// The platform's list of on-screen windows, front-most first.
class WindowList {
  public:
    virtual ~WindowList() = default;
    // Empty when the list cannot be read.
    virtual std::optional<std::vector<ListedWindow>> onScreenWindows() = 0;
    // Height of the primary screen (the one at the origin), for the change of convention.
    virtual double primaryScreenHeight() = 0;
};

// Pro Tools' video window, in the bottom-left convention.
struct VideoWindow {
    base::Rect rect;
    int64_t level = 0;
    int64_t number = 0;
    friend bool operator==(const VideoWindow&, const VideoWindow&) = default;
};

inline constexpr std::string_view kVideoWindowOwner = "avid video engine";
inline constexpr double kMinimumVideoSide = 100;  // both sides must exceed it

// How much a window of this size looks like a picture: the closer its ratio to 16:9, 4:3, 2.35:1
// or 17:9, the higher. Empty for a window of 100 points or less on either side.
std::optional<double> videoWindowScore(double width, double height);

// Whether a window of this owner may be the video window: case-insensitive substring.
bool isVideoWindowOwner(std::string_view ownerName);

// The best-scoring video window of the list, the first met on equal scores; its rectangle turned
// into the bottom-left convention of a desktop whose primary screen is that tall.
std::optional<VideoWindow> findProToolsVideoWindow(const std::vector<ListedWindow>& windows,
                                                   double primaryScreenHeight);

}  // namespace brontel::session
