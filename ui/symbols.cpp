/*
 * Draws the program's small symbols and its word-mark with QPainter rather than theme icons.
 * symbolNamed maps a help-text name to a Symbol. drawSymbol paints that symbol into the largest
 * square centred in a box, and symbolPixmap wraps the drawing in a transparent pixmap. The drawing
 * routines save and restore the painter, so callers get their pen, brush, font and transform back.
 */
#include "ui/symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace brontel::ui {

// Several names can map to one symbol, and any name not tested here falls through to gear.
Symbol symbolNamed(std::string_view name) {
    if (name == "eyedropper" || name == "eyedropper.halffull") return Symbol::eyedropper;
    if (name == "questionmark.circle") return Symbol::questionCircle;
    if (name == "questionmark.circle.fill") return Symbol::questionCircleFill;
    if (name == "chevron.compact.down") return Symbol::chevronDown;
    if (name == "waveform") return Symbol::waveform;
    if (name == "checkmark.circle") return Symbol::checkmarkCircle;
    if (name == "exclamationmark.triangle") return Symbol::exclamationTriangle;
    return Symbol::gear;
}

namespace {

QPainterPath gearPath(const QRectF& box) {
    // Eight teeth around a ring, with the hole showing through (even-odd).
    const QPointF c = box.center();
    // outer is the tooth tips, inner the ring between teeth, and hole the centre; for a 20-point
    // box they are 10, 7.2 and 3.2.
    const double outer = box.width() / 2;
    const double inner = outer * 0.72;
    const double hole = outer * 0.32;
    QPainterPath path;
    const int teeth = 8;
    // 32 points, 11.25 degrees apart, starting at the top; each group of four spans 45 degrees.
    // Phases 1 and 2 lie on the outer radius and form a tooth's flat top, while phases 0 and 3 lie
    // on the inner radius and form the gap.
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = (i / double(teeth * 4)) * 2 * M_PI - M_PI / 2;
        const int phase = i % 4;
        const double r = (phase == 1 || phase == 2) ? outer : inner;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    path.addEllipse(c, hole, hole);
    // Under odd-even filling, the ellipse inside the closed outline is crossed twice and stays
    // unpainted, which makes the hole.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

}  // namespace

void drawSymbol(QPainter& p, Symbol symbol, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Every symbol is drawn in r, the largest square centred in box, so a non-square box never
    // stretches it.
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke grows with size but never drops below 1.2: a 22-point square gets 2.0 and an
    // 11-point square gets 1.2.
    QPen pen(color, std::max(1.2, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
        case Symbol::gear:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPath(gearPath(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04)));
            break;
        case Symbol::eyedropper: {
            // A pipette at 45 degrees: bulb top right, tip bottom left, half filled.
            p.translate(r.center());
            // Rotating about r's centre (translate, rotate, translate back) keeps the pipette in
            // the same square; the shapes below are laid out upright and turned by this transform.
            p.rotate(45);
            p.translate(-r.center());
            const double w = s * 0.22;
            const QRectF body(r.center().x() - w / 2, r.top() + s * 0.28, w, s * 0.46);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(body, w * 0.3, w * 0.3);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(body.left(), body.center().y(), w, body.height() / 2), w * 0.3,
                              w * 0.3);
            p.drawRoundedRect(
                QRectF(r.center().x() - w * 0.9, r.top() + s * 0.08, w * 1.8, s * 0.2), w * 0.5,
                w * 0.5);
            p.setPen(pen);
            p.drawLine(QPointF(r.center().x(), body.bottom()),
                       QPointF(r.center().x(), r.bottom() - s * 0.04));
            break;
        }
        case Symbol::questionCircle:
        case Symbol::questionCircleFill: {
            const bool fill = symbol == Symbol::questionCircleFill;
            // Inset by half the pen width so the stroke, which is centred on the ellipse, stays
            // inside r.
            const QRectF c = r.adjusted(pen.widthF() / 2, pen.widthF() / 2, -pen.widthF() / 2,
                                        -pen.widthF() / 2);
            p.setPen(pen);
            p.setBrush(fill ? QBrush(color) : QBrush(Qt::NoBrush));
            p.drawEllipse(c);
            QFont f = p.font();
            // The glyph is 62% of s, with a floor of 6 pixels; s = 16 gives 9.
            f.setPixelSize(std::max(6, int(s * 0.62)));
            f.setBold(true);
            p.setFont(f);
            // On the filled variant the mark is dark grey so it stands out from the filled circle;
            // the outline variant uses color.
            p.setPen(fill ? QColor(30, 30, 30) : color);
            p.drawText(c, Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case Symbol::chevronDown: {
            QPainterPath path;
            path.moveTo(r.left() + s * 0.12, r.center().y() - s * 0.12);
            path.lineTo(r.center().x(), r.center().y() + s * 0.12);
            path.lineTo(r.right() - s * 0.12, r.center().y() - s * 0.12);
            pen.setWidthF(std::max(1.5, s / 8));
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            break;
        }
        case Symbol::waveform: {
            const double heights[] = {0.3, 0.6, 0.9, 0.5, 0.75, 0.35, 0.55};
            const int n = 7;
            // Seven bars, each centred in a slot of width s/7. A bar's full length is heights[i]
            // times s, split evenly above and below the centre line. For s = 14 the slots are 2
            // wide and the stroke is 1.
            const double step = s / n;
            p.setPen(QPen(color, std::max(1.0, step * 0.5), Qt::SolidLine, Qt::RoundCap));
            for (int i = 0; i < n; ++i) {
                const double x = r.left() + step * (i + 0.5);
                const double h = heights[i] * s / 2;
                p.drawLine(QPointF(x, r.center().y() - h), QPointF(x, r.center().y() + h));
            }
            break;
        }
        case Symbol::checkmarkCircle: {
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(pen.widthF(), pen.widthF(), -pen.widthF(), -pen.widthF()));
            QPainterPath tick;
            tick.moveTo(r.left() + s * 0.3, r.center().y() + s * 0.02);
            tick.lineTo(r.left() + s * 0.45, r.center().y() + s * 0.16);
            tick.lineTo(r.right() - s * 0.28, r.center().y() - s * 0.16);
            p.drawPath(tick);
            break;
        }
        case Symbol::exclamationTriangle: {
            QPainterPath tri;
            tri.moveTo(r.center().x(), r.top() + s * 0.08);
            tri.lineTo(r.right() - s * 0.04, r.bottom() - s * 0.1);
            tri.lineTo(r.left() + s * 0.04, r.bottom() - s * 0.1);
            tri.closeSubpath();
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tri);
            // The stem runs from 36% to 62% of s below the top and the dot sits at 74%, all above
            // the triangle's base at 90%.
            p.drawLine(QPointF(r.center().x(), r.top() + s * 0.36),
                       QPointF(r.center().x(), r.top() + s * 0.62));
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(QPointF(r.center().x(), r.top() + s * 0.74), pen.widthF() * 0.7,
                          pen.widthF() * 0.7);
            break;
        }
    }
    p.restore();
}

QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal dpr) {
    // The pixmap holds size times dpr device pixels while the painter works in size logical units;
    // size 16 at dpr 2 gives 32 by 32 pixels.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // Cleared first because a new QPixmap's contents are undefined and the symbols cover only part
    // of the square.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    drawSymbol(p, symbol, QRectF(0, 0, size, size), color);
    return pm;
}

void drawWordMark(QPainter& p, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The icon's shapes on its 128-point grid, scaled to the box's height.
    const double k = box.height() / 128.0;
    // Translating first and then scaling puts the grid's origin at box's top-left with one grid
    // unit equal to k points; a 32-point-high box gives k = 0.25.
    p.translate(box.left(), box.top());
    p.scale(k, k);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0.094f, 0.102f, 0.133f));
    p.drawRoundedRect(QRectF(0, 0, 128, 128), 28, 28);
    struct Bar {
        double x, y, w, h;
        QColor c;
    };
    const QColor blue = QColor::fromRgbF(0.255f, 0.412f, 0.882f);
    auto alpha = [](QColor c, double a) {
        c.setAlphaF(float(a));
        return c;
    };
    const Bar bars[] = {
        {11, 50, 11, 28, alpha(Qt::white, 0.55)},
        {25, 38, 11, 52, alpha(Qt::white, 0.8)},
        {39, 44, 11, 40, Qt::white},
        {78, 34, 11, 60, blue},
        {92, 43, 11, 42, alpha(blue, 0.9)},
        {106, 50, 11, 28, alpha(blue, 0.72)},
    };
    for (const auto& b : bars) {
        p.setBrush(b.c);
        p.drawRoundedRect(QRectF(b.x, b.y, b.w, b.h), 5.5, 5.5);
    }
    const QColor red = QColor::fromRgbF(1.0f, 0.231f, 0.188f);
    p.setBrush(red);
    p.drawRoundedRect(QRectF(57, 16, 12, 86), 6, 6);
    p.drawPolygon(QPolygonF({QPointF(45, 16), QPointF(81, 16), QPointF(63, 34)}));
    // Restored before the name is drawn, so the text uses unscaled box coordinates.
    p.restore();

    p.save();
    QFont f = p.font();
    f.setPixelSize(int(box.height() * 0.72));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(235, 236, 238));
    // The name starts one box height plus 6 points from the left, past the square icon, with a
    // font 72% of the height; a 32-point box gives 23 pixels.
    p.drawText(QRectF(box.left() + box.height() + 6, box.top(), box.width(), box.height()),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Brontel"));
    p.restore();
}

}  // namespace brontel::ui
