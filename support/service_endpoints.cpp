#include "support/service_endpoints.h"

#include <cstdlib>
#include <string_view>

namespace brontel::support {

std::string ServiceEndpoints::base() {
    const char* overridden = std::getenv(kOverrideVariable);
    std::string_view text = overridden && *overridden ? overridden : kDefaultBase;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace brontel::support
