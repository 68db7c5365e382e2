#pragma once

#include <vector>

// Small value types the view model publishes and its readers (renderer, windows) share.
namespace brontel::model {

// A colour as the user picked it: sRGB components, 0 to 1. On Linux the device RGB space is
// sRGB, so the components go to the screen and to the plug-in unchanged.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color&) const = default;
};

// Which colour the colour dialog is editing.
enum class ColorTarget { waveform, playhead };

// Where allSamples came from: the generated demonstration waveform or real data from the plug-in
// (a learn or the session's stored waveform).
enum class DataSource { simulation, plugin };

// One installed waveform segment, kept so that a reconnecting plug-in can be given it back.
struct LearnedSegment {
    double startSeconds = 0;
    std::vector<float> samples;
    // The plug-in on the current connection has it (it sent it, or was sent it while connected).
    bool heldByPlugin = false;
};

}  // namespace brontel::model
