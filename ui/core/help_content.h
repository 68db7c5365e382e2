#pragma once

#include <span>
#include <string_view>

// The getting-started page. Texts may hold an inline symbol written as "{symbol-name}".
namespace brontel::ui {

struct HelpSection {
    int number = 0;
    std::string_view title;
    std::string_view text;
};

struct HelpParam {
    std::string_view name;
    std::string_view desc;
};

inline constexpr std::string_view kHelpWindowTitle = "Brontel: Getting Started";
inline constexpr std::string_view kHelpHeading = "Getting Started";
inline constexpr std::string_view kHelpColorsHeading = "Colors";
inline constexpr std::string_view kHelpColorsText =
    "Use the preset swatches or the color picker ({eyedropper}) to customize the waveform and "
    "playhead colors independently.";
inline constexpr std::string_view kHelpParametersHeading = "Parameters";
inline constexpr std::string_view kHelpFooter =
    "You can reopen this window anytime from the “?” button.";

std::span<const HelpSection> helpSections();
std::span<const HelpParam> helpParams();

// A text cut at its symbols: plain runs and symbol names, in order. (Not "emit": Qt defines it.)
struct HelpRun {
    bool symbol = false;
    std::string_view text;  // the symbol's name when `symbol`
};
template <class Out>
void splitHelpText(std::string_view text, Out&& out) {
    while (!text.empty()) {
        const auto open = text.find('{');
        const auto close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out(HelpRun{false, text});
            return;
        }
        if (open > 0) out(HelpRun{false, text.substr(0, open)});
        out(HelpRun{true, text.substr(open + 1, close - open - 1)});
        text.remove_prefix(close + 1);
    }
}

// The chevron shows while the page is taller than the window.
inline bool helpNeedsScroll(double contentHeight, double containerHeight) {
    return containerHeight > 0 && contentHeight > containerHeight;
}

}  // namespace brontel::ui
