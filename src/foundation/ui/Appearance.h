#pragma once

#include <QPalette>
#include <QString>

// The application's appearance from "preferredScheme": "Light" gives every window a light
// palette, "Dark" a dark one, anything else (including none) the desktop's own palette. The
// highlight (the desktop's accent colour) stays the desktop's in all three. Main thread; needs
// a QGuiApplication (without one it does nothing).
void applyPreferredScheme(const QString &scheme);

// The desktop's palette, as it was before the application first changed its own.
QPalette desktopPalette();

// A light and a dark palette that keep `accent` as their highlight.
QPalette lightPalette(const QColor &accent);
QPalette darkPalette(const QColor &accent);
