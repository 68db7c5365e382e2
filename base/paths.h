#pragma once

#include <filesystem>
#include <string_view>

namespace brontel::base {

// The user's home folder ($HOME, else the password database).
std::filesystem::path homeDirectory();
// The user's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path userTemporaryDirectory();
// Where this program's diagnostic log lives: $XDG_STATE_HOME/Brontel, by default
// ~/.local/state/Brontel.
std::filesystem::path userLogDirectory();
// An absolute system path ("/Library/…") resolved under $BRONTEL_SYSTEM_ROOT, so that tests can
// lay out a fake system. Without the variable the path is returned as it is.
std::filesystem::path systemPath(std::string_view absolutePath);

}  // namespace brontel::base
