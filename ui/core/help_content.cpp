/*
 * Holds the getting-started page's numbered sections and parameter descriptions as constexpr
 * arrays, and returns spans over them. A text can embed a symbol written as "{name}", which
 * splitHelpText cuts into plain and symbol runs. A "\n" inside a text is a real line break in the
 * string.
 */
#include "ui/core/help_content.h"

namespace brontel::ui {

namespace {

// Section numbers are stored rather than taken from position, so moving an entry keeps its number;
// as written they run 1 to 5 in array order. Section 3 holds the "{gearshape.fill}" symbol. A "{"
// with no later "}" would make splitHelpText emit the rest of the text, brace included, as one
// plain run.
constexpr HelpSection kSections[] = {
    {1, "Place the waveform",
     "Drag the waveform window anywhere on your screen and position it over your Pro Tools "
     "video window, or use Snap to Pro Tools Video to dock it there and keep it docked. You can "
     "click and drag from any point on the window. To resize it, drag the grey triangle in the "
     "bottom-right corner."},
    {2, "Insert the plug-in",
     "Insert Brontel on the Audio track or stem bus (Aux, Routing folder, Master bus) you want "
     "to get the waveform from. What you insert it on is what you see.\nThe gear icon turns "
     "green when the plug-in is connected."},
    {3, "Open settings",
     "Click the {gearshape.fill} icon visible on the waveform window to open the settings panel "
     "at any time."},
    {4, "Learning the waveform",
     "Make a selection on the Pro Tools timeline, then click Learn Selection in the settings "
     "panel.\n\nBrontel reads the track that holds its plug-in. A quick offline pass builds the "
     "waveform."},
    {5, "Menu bar icon",
     "Brontel lives in the menu bar. Click its icon to open Settings or quit the application, "
     "even when no window is visible."},
};

// Parameter entries carry no number field. None of them holds a brace, so splitHelpText turns each
// description into a single plain run.
constexpr HelpParam kParams[] = {
    {"Snap to Pro Tools Video",
     "Docks the waveform onto the Pro Tools video window at the standard band height and keeps "
     "it docked (turns the pin on)"},
    {"Pin (next to the gear)",
     "Docks the waveform onto the Pro Tools video window: it follows the video's position and "
     "width and stays just above it. You can still drag the bottom-right corner to change the "
     "band's height. Right-click the waveform, or click the pin again, to release it and get "
     "your size and position back."},
    {"Background opacity", "Opacity of the background behind the waveform"},
    {"Outline", "Intensity of the dark outline around the waveform"},
    {"Amplitude", "Scales the waveform's displayed amplitude, up or down"},
    {"Lookahead", "Seconds of audio shown ahead of the playhead"},
    {"Playhead position", "Horizontal position of the playhead in the window"},
    {"Waveform colour",
     "Colour of the waveform itself. On bright picture, keep Outline up: it is the dark contour "
     "that makes the shape readable whatever is underneath"},
    {"Playhead colour", "Colour of the vertical line that marks the current position"},
    {"Sync offset",
     "Shifts the waveform against what you hear, in milliseconds. Positive moves it later. Use "
     "it when the picture and the sound do not land together, for instance because of an "
     "outboard latency Pro Tools does not compensate. It has no effect on Pro Tools itself, "
     "only on what this window shows"},
    {"Restore waveform's look from session",
     "On: the colours, amplitude and lookahead stored in the Pro Tools session take over when "
     "it opens. Off: your own settings stay, whatever the session holds"},
    {"Skip Learn success confirmation",
     "No OK to click when a learn succeeds. Failures are always shown"},
};

}  // namespace

// Both spans view namespace-scope arrays, so they stay valid for the whole program and their sizes
// follow the initializers.
std::span<const HelpSection> helpSections() {
    return kSections;
}
std::span<const HelpParam> helpParams() {
    return kParams;
}

}  // namespace brontel::ui
