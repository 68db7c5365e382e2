#pragma once

#include "base/geometry.h"

namespace brontel::ui {

// Where the colour editor goes: just right of the settings panel, its top no higher than the
// visible frame's and its bottom level with the panel's, kept on the visible frame `visible`.
// A height of 50 or less (not laid out yet) counts as 395.
base::Point positionColorPanel(const base::Rect& settingsFrame, double colorPanelHeight,
                               const base::Rect& visible);

}  // namespace brontel::ui
