#pragma once

#include <string>
#include <string_view>

// The ten GPU programs of the waveform, GLSL 330 core. Each stage's text holds every entry point
// of that stage between #ifdef guards; a program is compiled with its entry's guard defined, and
// its main() calls the entry by name.
namespace brontel::render::gl {

std::string_view vertexSource();
std::string_view fragmentSource();

// The text compiled for one entry point, e.g. "bar_vertex".
std::string entrySource(std::string_view stageSource, std::string_view entry);

}  // namespace brontel::render::gl
