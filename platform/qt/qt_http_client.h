#pragma once

#include <memory>

#include "base/http_client.h"

class QNetworkAccessManager;

namespace brontel::platform {

// HTTPS through Qt's network access manager, on the thread that makes it (the main thread).
// $BRONTEL_EXTRA_CA_FILE names a PEM file of further trusted certificates, so a test can trust
// the certificate of a server it started itself.
class QtHttpClient final : public base::HttpClient {
  public:
    static constexpr const char* kExtraCaVariable = "BRONTEL_EXTRA_CA_FILE";

    QtHttpClient();
    ~QtHttpClient() override;

    void send(base::HttpRequest request, std::function<void(base::HttpResponse)> done) override;

  private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace brontel::platform
