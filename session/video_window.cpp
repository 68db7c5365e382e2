/*
 * Picks, from a platform window list, the window most likely to be the Pro Tools video picture.
 * findProToolsVideoWindow filters each window by owner name, scores its size with
 * videoWindowScore, and keeps only a strictly better score. It then turns the winner's rectangle
 * into bottom-left coordinates.
 */
#include "session/video_window.h"

#include <algorithm>
#include <cmath>

namespace brontel::session {

std::optional<double> videoWindowScore(double width, double height) {
    // The negated comparisons also reject NaN sizes, since any comparison with NaN is false. They
    // also keep the height above zero before the division.
    if (!(width > kMinimumVideoSide) || !(height > kMinimumVideoSide)) return std::nullopt;
    const double a = width / height;
    double d = std::abs(a - 16.0 / 9.0);
    for (const double reference : {4.0 / 3.0, 2.35, 17.0 / 9.0})
        d = std::min(d, std::abs(a - reference));
    // The 0.01 keeps the score finite on an exact match: a 1920x1080 window has d=0 and scores
    // 100.
    return 1.0 / (d + 0.01);
}

bool isVideoWindowOwner(std::string_view ownerName) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Only the listed name is lowered, so kVideoWindowOwner has to stay lowercase.
    const auto it =
        std::search(ownerName.begin(), ownerName.end(), kVideoWindowOwner.begin(),
                    kVideoWindowOwner.end(), [&](char a, char b) { return lower(a) == b; });
    return it != ownerName.end();
}

std::optional<VideoWindow> findProToolsVideoWindow(const std::vector<ListedWindow>& windows,
                                                   double primaryScreenHeight) {
    std::optional<VideoWindow> best;
    double bestScore = 0;
    for (const auto& w : windows) {
        if (!w.bounds || !isVideoWindowOwner(w.ownerName)) continue;
        const auto score = videoWindowScore(w.bounds->width(), w.bounds->height());
        if (!score) continue;
        // Strictly better only: on equal scores the first met stays.
        if (best && !(*score > bestScore)) continue;
        bestScore = *score;
        best = VideoWindow{base::flipVertically(*w.bounds, primaryScreenHeight), w.layer, w.number};
    }
    return best;
}

}  // namespace brontel::session
