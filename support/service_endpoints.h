#pragma once

#include <string>

namespace brontel::support {

// The maker's web service. One place for its address: $BRONTEL_SERVICE_URL (scheme, host and
// port, no trailing slash) points every endpoint at another server, for tests and staging.
struct ServiceEndpoints {
    static constexpr const char* kDefaultBase = "https://service.brontel.app";
    static constexpr const char* kOverrideVariable = "BRONTEL_SERVICE_URL";

    static std::string base();
    static std::string crashReportURL() { return base() + "/api/crash-report-lite"; }
    static std::string versionCheckURL() { return base() + "/api/version-lite.json"; }
    static std::string downloadPageURL() { return base() + "/download"; }
};

}  // namespace brontel::support
