#include "support/system_log.h"

#include <syslog.h>

#include <string>

namespace brontel::support {

void systemLog(std::string_view line) {
    const std::string text(line);
    // openlog is not needed: syslog names the program after argv[0] by itself.
    ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
}

}  // namespace brontel::support
