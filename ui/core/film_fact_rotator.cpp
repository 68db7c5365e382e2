/*
 * Times a fact by its word count and picks facts in shuffled cycles. When the bag is empty, next()
 * refills bag_ with a fresh shuffle of facts_. It then takes the last bag entry whose text is not
 * in recent_, erases that entry from the bag and appends its text to recent_. Past kRecentLimit,
 * the oldest text in recent_ is dropped. An empty table yields a default-constructed fact.
 */
#include "ui/core/film_fact_rotator.h"

#include <algorithm>

namespace brontel::ui {

int wordCount(std::string_view text) {
    int words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool separator = c == ' ' || c == '\n' || c == '\r';
        if (!separator && !inWord) ++words;
        inWord = !separator;
    }
    return words;
}

double factDisplaySeconds(std::string_view text) {
    // A 10-word fact gives 3 + 4.95 = 7.95 s. A 5-word fact gives 5.475 s, which is raised to
    // 6.75. A 40-word fact gives 22.8 s, which is capped at 19.5.
    return std::clamp(3.0 + 0.495 * wordCount(text), 6.75, 19.5);
}

FilmFactRotator::FilmFactRotator(std::span<const FilmFact> facts, uint64_t seed)
    : facts_(facts), generator_(seed) {}

FilmFactRotator& FilmFactRotator::shared() {
    static FilmFactRotator rotator(filmFacts(), std::random_device{}());
    return rotator;
}

bool FilmFactRotator::isRecent(std::string_view text) const {
    return std::find(recent_.begin(), recent_.end(), text) != recent_.end();
}

FilmFact FilmFactRotator::next() {
    if (facts_.empty()) return {};
    if (bag_.empty()) {
        bag_.assign(facts_.begin(), facts_.end());
        std::shuffle(bag_.begin(), bag_.end(), generator_);
    }
    // From the end of the bag, the first fact not shown lately.
    auto pick = bag_.end();
    for (auto it = bag_.rbegin(); it != bag_.rend(); ++it) {
        if (!isRecent(it->text)) {
            // A reverse iterator's base() points one past its element, so prev() gives the forward
            // iterator to the fact found.
            pick = std::prev(it.base());
            break;
        }
    }
    // All of them were shown lately: the one shown longest ago.
    if (pick == bag_.end()) {
        for (const auto& text : recent_) {
            pick = std::find_if(bag_.begin(), bag_.end(),
                                [&](const FilmFact& f) { return f.text == text; });
            if (pick != bag_.end()) break;
        }
        if (pick == bag_.end()) pick = std::prev(bag_.end());
    }
    const FilmFact fact = *pick;
    bag_.erase(pick);
    recent_.emplace_back(fact.text);
    if (recent_.size() > kRecentLimit) recent_.pop_front();
    return fact;
}

}  // namespace brontel::ui
