/*
 * Tests for the plain rules behind the help page and the FAQ window. They cover the fixed help
 * sections and parameter glossary, and the splitting of help text into plain runs and inline
 * symbol names. They also cover when the help page needs its scroll chevron, where the FAQ page is
 * looked for, and which link schemes stay inside the FAQ window.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "ui/core/faq_rules.h"
#include "ui/core/help_content.h"

namespace {

using namespace brontel::ui;

TEST(HelpContent, StepsInOrderAndGlossaryComplete) {
    const auto sections = helpSections();
    ASSERT_EQ(sections.size(), 5u);
    const char* titles[] = {"Place the waveform", "Insert the plug-in", "Open settings",
                            "Learning the waveform", "Menu bar icon"};
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].number, static_cast<int>(i + 1));
        EXPECT_EQ(sections[i].title, titles[i]);
    }
    ASSERT_EQ(helpParams().size(), 12u);
    EXPECT_EQ(helpParams().front().name, "Snap to Pro Tools Video");
    EXPECT_EQ(helpParams().back().name, "Skip Learn success confirmation");
}

// Collects every run that splitHelpText reports, in order, as a pair: whether the run names a
// symbol, and its text.
std::vector<std::pair<bool, std::string>> runs(std::string_view text) {
    std::vector<std::pair<bool, std::string>> out;
    splitHelpText(text, [&](HelpRun r) { out.emplace_back(r.symbol, std::string(r.text)); });
    return out;
}

TEST(HelpContent, InlineSymbolsAreCutOut) {
    using V = std::vector<std::pair<bool, std::string>>;
    EXPECT_EQ(runs(helpSections()[2].text),
              (V{{false, "Click the "},
                 {true, "gearshape.fill"},
                 {false,
                  " icon visible on the waveform window to open the settings panel at any "
                  "time."}}));
    EXPECT_EQ(runs(kHelpColorsText)[1], (std::pair<bool, std::string>{true, "eyedropper"}));
    EXPECT_EQ(runs("plain"), (V{{false, "plain"}}));
    // An opening brace with no closing one is not cut out, so the whole string comes back as one
    // plain run; empty text yields no runs.
    EXPECT_EQ(runs("open { never closed"), (V{{false, "open { never closed"}}));
    EXPECT_TRUE(runs("").empty());
}

TEST(HelpContent, ChevronWhileTallerThanTheWindow) {
    EXPECT_TRUE(helpNeedsScroll(1200, 900));
    EXPECT_FALSE(helpNeedsScroll(900, 900));
    // The first argument is the content height and the second the window height. Equal heights
    // need no chevron, and a zero-height window never gets one.
    EXPECT_FALSE(helpNeedsScroll(1200, 0));
}

TEST(FaqRules, PageFoundOnlyAsARegularFileInTheFaqFolder) {
    brontel::testing::TempDir dir;
    EXPECT_EQ(faqPage(dir.path()), std::nullopt);
    std::filesystem::create_directories(dir.path() / "FAQ" / "faq.html");  // a folder, not a page
    EXPECT_EQ(faqPage(dir.path()), std::nullopt);
    std::filesystem::remove(dir.path() / "FAQ" / "faq.html");
    brontel::testing::writeFile(dir.path() / "FAQ" / "faq.html", "<html></html>");
    EXPECT_EQ(faqPage(dir.path()), dir.path() / "FAQ" / "faq.html");
}

TEST(FaqRules, OnlyFileLinksStayInside) {
    // The scheme is compared without regard to case, and an empty scheme also stays inside.
    EXPECT_EQ(faqNavigation("file"), FaqNavigation::stayInside);
    EXPECT_EQ(faqNavigation("FILE"), FaqNavigation::stayInside);
    EXPECT_EQ(faqNavigation(""), FaqNavigation::stayInside);
    EXPECT_EQ(faqNavigation("https"), FaqNavigation::openInBrowser);
    EXPECT_EQ(faqNavigation("http"), FaqNavigation::openInBrowser);
    EXPECT_EQ(faqNavigation("mailto"), FaqNavigation::openInBrowser);
}

}  // namespace
