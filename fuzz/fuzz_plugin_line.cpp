// Any line the plug-in may send, through the whole decoder and onto the main queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/manual_main_queue.h"
#include "link/plugin_protocol.h"

namespace {

class NoopEndpoint final : public brontel::link::PluginEndpoint {
  public:
    void loadPluginCache(std::vector<float>, double, double) override {}
    void pluginHello(const std::string&) override {}
    void updateFromPlugin(double, bool, double, bool, uint64_t, std::optional<double>) override {}
    void updatePluginState(const std::string&) override {}
    void triggerOfflineLearn(std::optional<double>, std::optional<double>) override {}
    void cancelLearnFromPlugin() override {}
    void handleWaveformCleared() override {}
    void showSettingsFromPlugin() override {}
    void applySessionLiteSettings(const brontel::link::SessionLiteSettings&) override {}
    void pluginConnectionEstablished() override {}
    void pushLearnedStateToPlugins() override {}
    void handlePluginSocketDisconnected() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static brontel::base::ManualMainQueue queue;
    static auto endpoint = std::make_shared<NoopEndpoint>();
    static brontel::link::PluginProtocol protocol(queue, queue.hostClock(), endpoint);
    protocol.parseAndDispatch(std::string_view(reinterpret_cast<const char*>(data), size));
    queue.runUntilIdle();
    return 0;
}
