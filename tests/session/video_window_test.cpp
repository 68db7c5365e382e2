/*
 * Tests how a video window is chosen from a list of windows. videoWindowScore rates a size by how
 * close its width-to-height ratio comes to the picture ratios in the table.
 * findProToolsVideoWindow keeps only windows whose owner contains the expected name, in any case,
 * and that have bounds and a usable size. It takes the best score, keeping the first on a tie, and
 * flips the rect from top-left to bottom-left coordinates using the screen height.
 */
#include "session/video_window.h"

#include <gtest/gtest.h>

namespace brontel::session {
namespace {

using base::Rect;

struct ScoreCase {
    const char* name;
    double width, height;
    std::optional<double> score;
};

// The listed ratios score 100. Others score 1 / (distance to the nearest ratio + 0.01): 1500 ×
// 1000 is 1.5, about 0.167 above 4:3, which gives about 5.66. A width or height of 100 or less
// gives nullopt, while 101 × 101 scores.
TEST(VideoWindowScore, ClosenessToThePictureRatios) {
    // clang-format off
    const ScoreCase cases[] = {
        {"16:9", 1920, 1080, 100.0},
        {"4:3", 1024, 768, 100.0},
        {"2.35:1", 2350, 1000, 100.0},
        {"17:9", 1700, 900, 100.0},
        {"square, nearest 4:3", 1000, 1000, 1.0 / (1.0 / 3.0 + 0.01)},
        {"between 4:3 and 16:9", 1500, 1000, 1.0 / (1.5 - 4.0 / 3.0 + 0.01)},
        {"wider than 2.35", 3000, 1000, 1.0 / (0.65 + 0.01)},
        {"tall", 500, 1000, 1.0 / (4.0 / 3.0 - 0.5 + 0.01)},
        {"just over 100", 101, 101, 1.0 / (1.0 / 3.0 + 0.01)},
        {"100 high", 1920, 100, std::nullopt},
        {"100 wide", 100, 1080, std::nullopt},
        {"90 high", 160, 90, std::nullopt},
        {"empty", 0, 0, std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto got = videoWindowScore(c.width, c.height);
        // A presence mismatch stops the row before *got or *c.score is read.
        ASSERT_EQ(got.has_value(), c.score.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.score, 1e-9) << c.name;
        }
    }
}

// Always supplies bounds; the "no bounds" case builds its ListedWindow directly with nullopt.
ListedWindow window(std::string owner, Rect topLeftBounds, int64_t layer, int64_t number) {
    return {std::move(owner), topLeftBounds, layer, number};
}

struct FindCase {
    const char* name;
    std::vector<ListedWindow> windows;
    std::optional<VideoWindow> expected;
};

TEST(FindProToolsVideoWindow, OwnerSizeScoreAndConversion) {
    // The flip is y' = 1200 − y − height: hd at y 50, 1080 high, lands at y 70.
    constexpr double kScreen = 1200;  // primary screen height
    const Rect hd{{100, 50}, {1920, 1080}};
    const Rect square{{0, 0}, {600, 600}};
    // 768 / 576 is exactly 4:3, so it ties with 16:9, and the tie keeps whichever window is met
    // first.
    const Rect pal{{10, 20}, {768, 576}};  // 4:3, scores as high as 16:9
    // clang-format off
    const FindCase cases[] = {
        {"none listed", {}, std::nullopt},
        {"only other owners", {window("ProTools", hd, 3, 7), window("Firefox", hd, 2, 8)},
         std::nullopt},
        {"found, flipped to bottom-left",
         {window("Avid Video Engine", hd, 5, 0x2a00003)},
         VideoWindow{{{100, 1200 - 50 - 1080}, {1920, 1080}}, 5, 0x2a00003}},
        {"owner matched in any case, as part of a name",
         {window("com.AVID VIDEO ENGINE.helper", square, 1, 9)},
         VideoWindow{{{0, 600}, {600, 600}}, 1, 9}},
        {"no bounds", {{"Avid Video Engine", std::nullopt, 1, 9}}, std::nullopt},
        {"too small", {window("Avid Video Engine", Rect{{0, 0}, {160, 90}}, 1, 9)},
         std::nullopt},
        {"best score wins over the first",
         {window("Avid Video Engine", square, 4, 1), window("Avid Video Engine", hd, 3, 2)},
         VideoWindow{{{100, 70}, {1920, 1080}}, 3, 2}},
        {"equal scores: the first met",
         {window("Avid Video Engine", pal, 4, 1), window("Avid Video Engine", hd, 3, 2)},
         VideoWindow{{{10, 1200 - 20 - 576}, {768, 576}}, 4, 1}},
        {"a small one does not hide a good one",
         {window("Avid Video Engine", Rect{{0, 0}, {90, 90}}, 4, 1),
          window("Avid Video Engine", square, 3, 2)},
         VideoWindow{{{0, 600}, {600, 600}}, 3, 2}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(findProToolsVideoWindow(c.windows, kScreen), c.expected) << c.name;
}

}  // namespace
}  // namespace brontel::session
