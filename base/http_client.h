#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brontel::base {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{8000};
};

struct HttpResponse {
    bool ok = false;  // a reply arrived with a 2xx status
    int status = 0;   // 0 when no reply arrived (refused, timed out, TLS failure)
    std::string body;
    std::string error;  // why not ok, for the log
};

// HTTPS requests as the core sees them. The completion runs on the main queue; it may never run
// at all if the client is destroyed first.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual void send(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
};

}  // namespace brontel::base
