/*
 * Inline helpers that convert UTF-8 views to QString and hold the style sheets shared by the dark
 * panels' text and buttons.
 */
#pragma once

#include <QColor>
#include <QString>
#include <string_view>

// Shared text and button styles of the dark panels.
namespace brontel::ui {

inline QString qtext(std::string_view s) {
    // The length is passed explicitly, so a string_view that is not null-terminated converts
    // correctly.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A button's text: a lone "&" would turn into a keyboard mnemonic.
inline QString buttonText(std::string_view s) {
    // Doubling the ampersand shows it literally: Save & Quit becomes Save && Quit.
    return qtext(s).replace(QLatin1Char('&'), QLatin1String("&&"));
}

inline QString textColorCss(const QColor& c) {
    // QColor::name() gives #rrggbb, so any alpha in c is dropped.
    return QStringLiteral("color: %1;").arg(c.name());
}

inline QString prominentButtonCss() {
    return QStringLiteral(
        "QPushButton { background: rgb(65, 105, 225); color: white; border: none;"
        " border-radius: 6px; padding: 5px 14px; font-weight: 600; }"
        "QPushButton:hover { background: rgb(80, 120, 238); }"
        "QPushButton:pressed { background: rgb(50, 88, 200); }"
        "QPushButton:disabled { background: rgb(62, 64, 70); color: rgb(140, 143, 148); }");
}

inline QString borderedButtonCss() {
    return QStringLiteral(
        "QPushButton { background: rgb(52, 54, 58); color: rgb(232, 235, 237);"
        " border: 1px solid rgba(255,255,255,40); border-radius: 6px; padding: 5px 12px; }"
        "QPushButton:hover { background: rgb(62, 64, 69); }"
        "QPushButton:pressed { background: rgb(44, 46, 50); }"
        "QPushButton:disabled { color: rgb(120, 123, 128); border-color: rgba(255,255,255,18); }");
}

}  // namespace brontel::ui
