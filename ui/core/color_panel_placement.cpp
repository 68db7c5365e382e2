/*
 * Computes the colour editor's origin from the settings frame, the editor's height and the visible
 * frame, as one clamped expression.
 */
#include "ui/core/color_panel_placement.h"

#include <algorithm>

namespace brontel::ui {

base::Point positionColorPanel(const base::Rect& settings, double colorPanelHeight,
                               const base::Rect& v) {
    const double h = colorPanelHeight > 50 ? colorPanelHeight : 395;
    return {std::max(v.minX(), settings.maxX() + 8),
            std::max(v.minY(), std::min(v.maxY() - h, settings.minY()))};
}

}  // namespace brontel::ui
