// Any line the plug-in may send, through the whole decoder and onto the main queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/manual_main_queue.h"
#include "link/ignoring_plugin_endpoint.h"
#include "link/plugin_protocol.h"

namespace {

using NoopEndpoint = brontel::link::IgnoringPluginEndpoint;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static brontel::base::ManualMainQueue queue;
    static auto endpoint = std::make_shared<NoopEndpoint>();
    static brontel::link::PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    protocol.parseAndDispatch(std::string_view(reinterpret_cast<const char*>(data), size));
    queue.runUntilIdle();
    return 0;
}
