/*
 * Maps the connection flag, plug-in state string and data source to the settings panel's status
 * line, learn button and clear-waveform availability. It also decides whether the column runs on
 * below the viewport.
 */
#include "ui/core/settings_rules.h"

#include "model/plugin_connection.h"

namespace brontel::ui {

PluginStatus pluginStatus(bool connected, std::string_view state) {
    namespace t = model::connection_texts;
    if (!connected) return {t::kStatusNotConnected, false};
    if (state == "scanning") return {t::kStatusLearning, false};
    if (state == "ready") return {t::kStatusReady, true};
    // Any state other than scanning or ready counts as plainly connected and shows green.
    return {t::kStatusConnected, true};
}

LearnButtonState learnButtonState(bool connected, std::string_view state,
                                  bool learnedSegmentsPresent, model::DataSource source) {
    const bool scanning = state == "scanning";
    std::string_view label = "Learn Selection";
    if (scanning) {
        label = "Learning…";
    } else if (learnedSegmentsPresent || source == model::DataSource::plugin) {
        // A new learn goes into the waveform already there.
        label = "Learn & Insert Selection";
    }
    // The button is disabled while scanning and whenever the plug-in is disconnected.
    return {label, connected && !scanning};
}

bool clearWaveformEnabled(bool connected, model::DataSource source) {
    return connected && source == model::DataSource::plugin;
}

bool moreSettingsBelow(double markerMaxY, double viewportHeight, bool current) {
    if (viewportHeight <= 0) return current;
    // Example: a marker bottom at 610 in a 600-high viewport gives true, while 605 gives false.
    return markerMaxY > viewportHeight + 8;
}

}  // namespace brontel::ui
