#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brontel::base {

// The whole content of a file, or nullopt when it cannot be opened or read. Never throws: files
// under /proc can vanish or fail with ESRCH in the middle of a read, which the standard streams
// report by throwing out of their buffer.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace brontel::base
