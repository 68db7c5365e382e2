#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where the FAQ page lives and which links stay inside its window.
namespace brontel::ui {

inline constexpr std::string_view kFaqWindowTitle = "Brontel Help";
inline constexpr std::string_view kFaqProduit = "lite";
inline constexpr std::string_view kOnlineFaqUrl = "https://www.brontel.app/faq.html";
inline constexpr std::string_view kFaqMissingLine =
    "FAQ : Contents/Resources/FAQ/faq.html absent du bundle — repli sur la FAQ en ligne";
// Behind the page: (16, 18, 22) out of 255.
inline constexpr int kSiteBackground[3] = {16, 18, 22};
inline constexpr int kFaqMinWidth = 560;
inline constexpr int kFaqMinHeight = 420;

// The page inside the application's data folder, when it is there as a regular file.
std::optional<std::filesystem::path> faqPage(const std::filesystem::path& dataDirectory);

// File links (the page and its own files) stay in the window; everything else goes to the
// default browser.
enum class FaqNavigation { stayInside, openInBrowser };
FaqNavigation faqNavigation(std::string_view scheme);

}  // namespace brontel::ui
