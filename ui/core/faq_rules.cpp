/*
 * Finds the FAQ page in the data folder, and decides from a link's URL scheme whether the FAQ
 * window follows the link or sends it to the browser.
 */
#include "ui/core/faq_rules.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

namespace brontel::ui {

std::optional<std::filesystem::path> faqPage(const std::filesystem::path& dataDirectory) {
    const auto page = dataDirectory / "FAQ" / "faq.html";
    std::error_code ec;
    // The error_code overload keeps a filesystem error from throwing, so any error counts as the
    // page being absent.
    if (!std::filesystem::is_regular_file(page, ec)) return std::nullopt;
    return page;
}

FaqNavigation faqNavigation(std::string_view scheme) {
    // The scheme is lowercased so that "FILE" and "File" also stay inside.
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A relative link (no scheme) resolves against the page's own file URL.
    return lower == "file" || lower.empty() ? FaqNavigation::stayInside
                                            : FaqNavigation::openInBrowser;
}

}  // namespace brontel::ui
