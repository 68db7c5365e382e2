#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/film_facts.h"

// Which fact the learning overlay shows next, and for how long.
namespace brontel::ui {

// Words: the pieces of the text between spaces and line breaks.
int wordCount(std::string_view text);

// 3 s plus 0.495 s a word, at least 6.75 s and at most 19.5 s.
double factDisplaySeconds(std::string_view text);

inline constexpr double kFactFadeInSeconds = 0.45;
inline constexpr double kFactFadeOutSeconds = 0.35;

// Shows every fact once per cycle in a shuffled order, and never opens a cycle with one of the
// 20 facts shown last while another remains.
class FilmFactRotator {
  public:
    static constexpr size_t kRecentLimit = 20;

    explicit FilmFactRotator(std::span<const FilmFact> facts, uint64_t seed);

    // The one the overlay uses, over the program's table, seeded from the system.
    static FilmFactRotator& shared();

    FilmFact next();

    const std::vector<FilmFact>& bag() const { return bag_; }
    const std::deque<std::string>& recent() const { return recent_; }

  private:
    bool isRecent(std::string_view text) const;

    std::span<const FilmFact> facts_;
    std::mt19937_64 generator_;
    std::vector<FilmFact> bag_;
    std::deque<std::string> recent_;
};

}  // namespace brontel::ui
