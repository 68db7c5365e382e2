#pragma once

#include <span>
#include <string_view>

// Trivia about film sound, music and shooting, shown while a learn runs.
namespace brontel::ui {

struct FilmFact {
    std::string_view text;
    std::string_view film;
    int year = 0;
};

// The program's fixed table of 120 facts.
std::span<const FilmFact> filmFacts();

}  // namespace brontel::ui
