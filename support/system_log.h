#pragma once

#include <string_view>

namespace brontel::support {

// One line to the system's own log (syslog, which the journal collects), for the few failures
// the user's support staff must find even with the diagnostic log switched off.
void systemLog(std::string_view line);

}  // namespace brontel::support
