// The help page and the FAQ window on a real X server.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QUrlQuery>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "ui/core/faq_rules.h"
#include "ui/core/help_content.h"
#include "ui/faq_window.h"
#include "ui/help_window_view.h"
#include "widget_fixture.h"

namespace {

using brontel::testing::TempDir;
using brontel::testing::writeFile;
using brontel::ui::FaqWindowController;
using brontel::ui::HelpWindowView;

// Builds the QString with an explicit length, since a string_view need not end in a null
// character.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

class HelpWindowTest : public brontel::testing::WidgetFixture {};

TEST_F(HelpWindowTest, EveryStepNoteAndParameterWithTheSymbolsInline) {
    HelpWindowView view(*vm_);
    view.resize(355, 945);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString text = view.page()->toPlainText();
    EXPECT_TRUE(text.startsWith("Getting Started"));
    // Each title is searched from where the previous one was found, so a section shown out of
    // order fails. std::max keeps a missing title's -1 from resetting the search start.
    int from = 0;
    for (const auto& s : brontel::ui::helpSections()) {
        const int at = text.indexOf(q(s.title), from);
        EXPECT_GE(at, 0) << s.title;  // and in order
        from = std::max(from, at);
    }
    // Inline symbols stand as images (U+FFFC) in the sentence.
    EXPECT_TRUE(text.contains(QString::fromUtf8("Click the \uFFFC icon visible on the waveform")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("color picker (\uFFFC) to customize")));
    for (const auto& p : brontel::ui::helpParams()) {
        EXPECT_TRUE(text.contains(q(p.name))) << p.name;
        EXPECT_TRUE(text.contains(q(p.desc))) << p.name;
    }
    EXPECT_TRUE(text.contains(q(brontel::ui::kHelpFooter)));
}

TEST_F(HelpWindowTest, ChevronOnlyWhileThePageIsTallerThanTheWindow) {
    HelpWindowView view(*vm_);
    // At 400 pixels high the help page cannot fit, so the chevron must show. At 1900 by 1060 it
    // fits, and the chevron must hide again.
    view.resize(355, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    EXPECT_TRUE(view.needsScroll());
    EXPECT_TRUE(view.chevron()->isVisible());
    view.resize(1900, 1060);
    settle();
    EXPECT_FALSE(view.needsScroll());
    EXPECT_FALSE(view.chevron()->isVisible());
}

class FaqWindowTest : public ::testing::Test {
  protected:
    // Writes a page with one external link, one relative link to a second page, and one in-page
    // anchor placed 2000 px down. Following that anchor must therefore move the scroll bar.
    void makePage() {
        std::filesystem::create_directories(dir_.path() / "FAQ");
        writeFile(dir_.path() / "FAQ" / "faq.html",
                  "<html><body><h1>Questions</h1>"
                  "<a href=\"https://example.org/elsewhere\">out</a> "
                  "<a href=\"more.html\">more</a> <a href=\"#end\">end</a>"
                  "<p style=\"margin-top:2000px\"><a name=\"end\"></a>The end</p></body></html>");
        writeFile(dir_.path() / "FAQ" / "more.html",
                  "<html><body><p>More answers</p></body></html>");
    }
    // Swaps the controller's browser-opening and system-log hooks for recorders, so the tests can
    // check what would have been opened or logged.
    FaqWindowController& make() {
        faq_ = std::make_unique<FaqWindowController>(dir_.path());
        faq_->openExternally = [this](const QUrl& u) { opened_.push_back(u); };
        faq_->systemLog = [this](std::string_view l) { logged_.emplace_back(l); };
        return *faq_;
    }

    TempDir dir_;
    std::unique_ptr<FaqWindowController> faq_;
    std::vector<QUrl> opened_;
    std::vector<std::string> logged_;
};

// Without FAQ/faq.html under the folder, no window is built. The online FAQ address goes to the
// browser hook once, and the missing-page line is logged once.
TEST_F(FaqWindowTest, MissingPageLogsAndOpensTheOnlineFaqWithoutAWindow) {
    auto& faq = make();
    faq.show();
    EXPECT_EQ(faq.window(), nullptr);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl(q(brontel::ui::kOnlineFaqUrl)));
    EXPECT_EQ(opened_[0].path(), "/faq.html");
    EXPECT_EQ(logged_, std::vector<std::string>{std::string(brontel::ui::kFaqMissingLine)});
}

TEST_F(FaqWindowTest, ExternalLinksGoToTheBrowserFileLinksStayInside) {
    makePage();
    auto& faq = make();
    faq.show();
    ASSERT_NE(faq.window(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(faq.window()));
    EXPECT_EQ(faq.window()->windowTitle(), "Brontel Help");
    EXPECT_GE(faq.window()->minimumWidth(), 560);
    EXPECT_GE(faq.window()->minimumHeight(), 420);
    auto* browser = faq.browser();
    const QUrl page = browser->source();
    EXPECT_TRUE(page.isLocalFile());
    // The local page is loaded with the query item produit set to lite.
    EXPECT_EQ(QUrlQuery(page).queryItemValue("produit"), "lite");
    EXPECT_TRUE(browser->toPlainText().contains("Questions"));

    // Emitting anchorClicked stands in for a click. An https link must go to the browser hook and
    // leave the shown page where it was.
    emit browser->anchorClicked(QUrl("https://example.org/elsewhere"));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QUrl("https://example.org/elsewhere"));
    EXPECT_EQ(browser->source(), page);  // the page stays where it was

    emit browser->anchorClicked(QUrl("#end"));
    EXPECT_GT(browser->verticalScrollBar()->value(), 0);
    // A relative link loads the second local page inside the browser without calling the browser
    // hook, and nothing is logged along the way.
    emit browser->anchorClicked(QUrl("more.html"));
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(browser->source().isLocalFile());
    EXPECT_TRUE(browser->toPlainText().contains("More answers"));
    EXPECT_TRUE(logged_.empty());
}

// Closing only hides the window. A second show brings back the same widget, and buildCount stays
// at 1.
TEST_F(FaqWindowTest, ClosingAndReopeningShowsTheSameWindow) {
    makePage();
    auto& faq = make();
    faq.show();
    QWidget* first = faq.window();
    ASSERT_NE(first, nullptr);
    first->close();
    faq.show();
    EXPECT_EQ(faq.window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(faq.buildCount(), 1);
}

TEST(FaqPackaging, ThePageIsInstalledBesideTheApplication) {
    // Skipped unless the build directory is known. The installed share/brontel folder must hold
    // the FAQ page with all five named anchors.
    const char* build = std::getenv("BRONTEL_BUILD_DIR");
    if (!build) GTEST_SKIP() << "BRONTEL_BUILD_DIR is not set (ctest sets it)";
    const auto page = brontel::ui::faqPage(std::filesystem::path(build) / "share" / "brontel");
    ASSERT_TRUE(page.has_value());
    const std::string html = brontel::testing::readFile(*page);
    for (const char* anchor : {"name=\"plugin\"", "name=\"diskspace\"", "name=\"sync\"",
                               "name=\"docking\"", "name=\"log\""})
        EXPECT_NE(html.find(anchor), std::string::npos) << anchor;
}

}  // namespace
