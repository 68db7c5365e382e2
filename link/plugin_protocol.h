#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/main_queue.h"
#include "link/plugin_endpoint.h"

namespace brontel::link {

// A decoded "cache" message.
struct CacheMessage {
    std::vector<float> samples;
    double rate = 0;
    double startSeconds = 0;
};

// The text scanner for "cache" lines, which can carry hours of samples and never go through the
// general JSON parser. nullopt when the message is to be dropped.
std::optional<CacheMessage> parseCacheMessage(std::string_view line);

// Decodes each line from the plug-in on the socket's queue and posts the matching call to the
// endpoint on the main queue, in arrival order, holding the endpoint weakly.
class PluginProtocol {
  public:
    PluginProtocol(base::MainQueue& mainQueue, const base::HostClock& hostClock,
                   std::weak_ptr<PluginEndpoint> endpoint);

    // Any thread (the socket server's read queue). Undecodable lines are dropped silently.
    void parseAndDispatch(std::string_view line);
    // The same decoding, handing back the work for the main thread instead of posting it (empty
    // when the line is dropped): the socket server posts it itself, to bound what waits there.
    base::Task decode(std::string_view line) const;

  private:
    base::MainQueue& mainQueue_;
    const base::HostClock& hostClock_;
    std::weak_ptr<PluginEndpoint> endpoint_;
};

}  // namespace brontel::link
