#pragma once

#include <QIcon>
#include <QImage>

namespace brontel::windows {

// The tray icon drawn from its shapes at `pixels` × `pixels`; a null image when it cannot be
// drawn.
QImage makeMenuBarIcon(int pixels);
// The icon at 18, 36 and 128 pixels.
QIcon menuBarIcon();

}  // namespace brontel::windows
