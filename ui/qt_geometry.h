#pragma once

#include <QRect>

#include "base/geometry.h"

class QScreen;

// Qt's top-left desktop coordinates against the program's bottom-left rectangles, for the rules
// in ui/core. The main screen's height is the pivot of the flip.
namespace brontel::ui {

double mainScreenHeight();
base::Rect toBase(const QRect& topLeft);
QRect toQt(const base::Rect& bottomLeft);

}  // namespace brontel::ui
