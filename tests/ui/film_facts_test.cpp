/*
 * Tests for the film-fact table, the time each fact stays on screen and the rotator that picks the
 * facts. The table checks cover every entry's count, year range, emptiness, uniqueness and length.
 * Before each pick, the rotator tests read its bag (the facts still to come in the current cycle)
 * and its recent list. They check that a cycle shows every fact once, that recently shown facts
 * are avoided whenever possible, that a seed fixes the order, and how tiny and empty tables
 * behave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ui/core/film_fact_rotator.h"
#include "ui/core/film_facts.h"

namespace {

using namespace brontel::ui;

TEST(FilmFactTable, HundredAndTwentyCompleteDistinctFacts) {
    const auto facts = filmFacts();
    ASSERT_EQ(facts.size(), 120u);
    std::set<std::string> texts;
    for (const auto& f : facts) {
        EXPECT_FALSE(f.text.empty());
        EXPECT_FALSE(f.film.empty()) << f.text;
        EXPECT_GE(f.year, 1895) << f.film;
        EXPECT_LE(f.year, 2030) << f.film;
        // set::insert returns false in .second when the text is already there, which is how a
        // duplicate is caught.
        EXPECT_TRUE(texts.insert(std::string(f.text)).second) << "duplicate: " << f.text;
        // One to three sentences, short enough to read in the time it is shown.
        EXPECT_LE(wordCount(f.text), 40) << f.text;
    }
}

TEST(FactDisplayTime, ThreeSecondsPlusPerWordClamped) {
    struct Case {
        std::string text;
        double seconds;
    };
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "word ";
    // The expected values fit 3 s plus 0.495 s per word, held between 6.75 and 19.5 s. Ten words
    // give 7.95. One word or none falls to the 6.75 floor. A 33-letter run with no separator
    // counts as a single word.
    const Case cases[] = {
        {"One", 6.75},
        {"", 6.75},
        {forty, 19.5},                        // 22.8 capped
        {"a b c d e f g h i j", 7.95},        // 3 + 4.95
        {"a  b\nc\n\nd e f g h i j ", 7.95},  // runs of separators count once
        {std::string(33, 'x'), 6.75},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(factDisplaySeconds(c.text), c.seconds) << c.text;
}

std::vector<FilmFact> smallTable(int n) {
    // The texts are kept in a function-static vector so they last past the return; each call
    // clears it before refilling.
    static std::vector<std::string> storage;
    storage.clear();
    storage.reserve(n);
    for (int i = 0; i < n; ++i) storage.push_back("fact " + std::to_string(i));
    std::vector<FilmFact> out;
    for (const auto& s : storage) out.push_back({s, "Film", 2000});
    return out;
}

TEST(FilmFactRotation, EveryFactOncePerCycleAndNoneOfTheLastTwentyWhileOthersRemain) {
    const auto facts = filmFacts();
    for (uint64_t seed : {1u, 7u, 42u, 2026u}) {
        FilmFactRotator rotator(facts, seed);
        std::vector<std::string> shown;
        int cycleStartsChecked = 0;
        for (int cycle = 0; cycle < 4; ++cycle) {
            std::set<std::string> seen;
            // Each inner pass makes as many picks as the table has facts, so it spans exactly one
            // cycle and the bag must be empty at its end.
            for (size_t i = 0; i < facts.size(); ++i) {
                const std::vector<std::string> lastTwenty(
                    shown.end() - std::min<size_t>(20, shown.size()), shown.end());
                auto isRecent = [&](std::string_view t) {
                    return std::find(lastTwenty.begin(), lastTwenty.end(), t) != lastTwenty.end();
                };
                // What the pick can come from: the bag, or the whole table at a cycle's start.
                std::vector<FilmFact> remaining = rotator.bag();
                if (remaining.empty()) remaining.assign(facts.begin(), facts.end());
                // The no-recent rule is only enforced when some candidate lies outside the last
                // twenty shown; otherwise the rotator is allowed to repeat one.
                const bool othersRemain =
                    std::any_of(remaining.begin(), remaining.end(),
                                [&](const auto& f) { return !isRecent(f.text); });

                const std::string text(rotator.next().text);
                EXPECT_TRUE(seen.insert(text).second) << "repeat within a cycle, seed " << seed;
                if (othersRemain) {
                    EXPECT_FALSE(isRecent(text))
                        << "seed " << seed << " cycle " << cycle << " pick " << i;
                }
                // Counts the cycles after the first whose opening pick still had a non-recent
                // candidate. With 120 facts against a 20-entry recent list, all three must.
                if (i == 0 && cycle > 0) cycleStartsChecked += othersRemain;
                shown.push_back(text);
            }
            EXPECT_EQ(seen.size(), facts.size());
            EXPECT_TRUE(rotator.bag().empty());
        }
        EXPECT_EQ(cycleStartsChecked, 3);
        EXPECT_EQ(rotator.recent().size(), 20u);
    }
}

TEST(FilmFactRotation, SameSeedSameOrderOtherSeedAnother) {
    FilmFactRotator a(filmFacts(), 99), b(filmFacts(), 99), c(filmFacts(), 100);
    std::vector<std::string> sa, sb, sc;
    for (int i = 0; i < 30; ++i) {
        sa.emplace_back(a.next().text);
        sb.emplace_back(b.next().text);
        sc.emplace_back(c.next().text);
    }
    EXPECT_EQ(sa, sb);
    EXPECT_NE(sa, sc);
}

TEST(FilmFactRotation, SmallTableFallsBackToTheOneShownLongestAgo) {
    // Fewer facts than the recent list holds: every fact of a new cycle is recent, so each pick
    // is the oldest of the recent ones and the order of the first cycle repeats.
    const auto table = smallTable(5);
    FilmFactRotator rotator(table, 3);
    std::vector<std::string> first, second;
    for (int i = 0; i < 5; ++i) first.emplace_back(rotator.next().text);
    for (int i = 0; i < 5; ++i) second.emplace_back(rotator.next().text);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 5u);
}

TEST(FilmFactRotation, EmptyTableGivesAnEmptyFact) {
    FilmFactRotator rotator({}, 1);
    EXPECT_TRUE(rotator.next().text.empty());
}

}  // namespace
