/*
 * Renders the tray icon from the shape list of the layout rules, drawn on a 128-unit square that
 * is scaled to the requested pixel size, and gathers three sizes into one QIcon.
 */
#include "windows/qt/menu_bar_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "windows/layout/overlay_rules.h"

namespace brontel::windows {

QImage makeMenuBarIcon(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A size Qt cannot allocate, such as zero or a negative one, gives a null image, and an empty
    // image is returned instead.
    if (image.isNull()) return {};
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (!p.isActive()) return {};
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // At 18 pixels u is 18 / 128 = 0.140625, so a shape spanning the full 128 units fills the
    // whole image.
    const double u = pixels / 128.0;
    p.scale(u, u);
    auto colour = [](const std::array<double, 4>& c) {
        return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
    };
    for (const auto& shape : layout::menuBarIconShapes()) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(
            QRectF(shape.rect.minX(), shape.rect.minY(), shape.rect.width(), shape.rect.height()),
            shape.cornerRadius, shape.cornerRadius);
        p.fillPath(path, colour(shape.rgba));
    }
    QPainterPath head;
    const auto t = layout::menuBarIconPlayheadHead();
    head.moveTo(t[0].x, t[0].y);
    head.lineTo(t[1].x, t[1].y);
    head.lineTo(t[2].x, t[2].y);
    head.closeSubpath();
    // The playhead's triangular head takes the colour of the last shape in the list.
    p.fillPath(head, colour(layout::menuBarIconShapes().back().rgba));
    return image;
}

QIcon menuBarIcon() {
    QIcon icon;
    // Several pixel sizes let QIcon pick the one nearest to what the tray asks for on each screen.
    for (const int px : {18, 36, 128}) icon.addPixmap(QPixmap::fromImage(makeMenuBarIcon(px)));
    return icon;
}

}  // namespace brontel::windows
