/*
 * Switches the application between a built-in light palette, a built-in dark one and the desktop's
 * own, keeping the desktop's highlight as the accent in all three. The first call to
 * applyPreferredScheme stores the desktop palette in a process-wide slot before changing anything.
 * Every later switch, and desktopPalette, reads that stored copy, so the original can be restored
 * after the application's palette has been replaced.
 */
#include "Appearance.h"

#include <QApplication>
#include <QGuiApplication>

#include <optional>

namespace {

std::optional<QPalette> &savedDesktopPalette()
{
    // Empty until applyPreferredScheme first runs with a GUI application; once filled it is never
    // cleared.
    static std::optional<QPalette> palette;
    return palette;
}

void setRole(QPalette &palette, QPalette::ColorRole role, const QColor &active, const QColor &disabled)
{
    // Active and Inactive get the same colour so a window does not change its look when it loses
    // focus; only Disabled differs.
    palette.setColor(QPalette::Active, role, active);
    palette.setColor(QPalette::Inactive, role, active);
    palette.setColor(QPalette::Disabled, role, disabled);
}

QPalette makePalette(bool dark, const QColor &accent)
{
    QPalette p;
    const QColor window = dark ? QColor(0x2B, 0x2B, 0x2E) : QColor(0xEF, 0xEF, 0xF1);
    const QColor base = dark ? QColor(0x1E, 0x1E, 0x21) : QColor(0xFF, 0xFF, 0xFF);
    const QColor alternate = dark ? QColor(0x26, 0x26, 0x29) : QColor(0xF5, 0xF5, 0xF7);
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1A, 0x1A, 0x1A);
    const QColor disabledText = dark ? QColor(0x80, 0x80, 0x84) : QColor(0x9A, 0x9A, 0x9E);
    const QColor button = dark ? QColor(0x3A, 0x3A, 0x3E) : QColor(0xF7, 0xF7, 0xF9);
    setRole(p, QPalette::Window, window, window);
    setRole(p, QPalette::WindowText, text, disabledText);
    // Disabled input fields take the window colour so they blend into the background.
    setRole(p, QPalette::Base, base, window);
    setRole(p, QPalette::AlternateBase, alternate, alternate);
    setRole(p, QPalette::Text, text, disabledText);
    setRole(p, QPalette::PlaceholderText, disabledText, disabledText);
    setRole(p, QPalette::Button, button, window);
    setRole(p, QPalette::ButtonText, text, disabledText);
    setRole(p, QPalette::BrightText, QColor(Qt::white), QColor(Qt::white));
    setRole(p, QPalette::ToolTipBase, base, base);
    setRole(p, QPalette::ToolTipText, text, disabledText);
    setRole(p, QPalette::Light, dark ? QColor(0x50, 0x50, 0x55) : QColor(Qt::white),
            dark ? QColor(0x50, 0x50, 0x55) : QColor(Qt::white));
    setRole(p, QPalette::Midlight, dark ? QColor(0x44, 0x44, 0x48) : QColor(0xE3, 0xE3, 0xE6),
            dark ? QColor(0x44, 0x44, 0x48) : QColor(0xE3, 0xE3, 0xE6));
    setRole(p, QPalette::Mid, dark ? QColor(0x33, 0x33, 0x36) : QColor(0xB8, 0xB8, 0xBC),
            dark ? QColor(0x33, 0x33, 0x36) : QColor(0xB8, 0xB8, 0xBC));
    setRole(p, QPalette::Dark, dark ? QColor(0x18, 0x18, 0x1A) : QColor(0x9F, 0x9F, 0xA3),
            dark ? QColor(0x18, 0x18, 0x1A) : QColor(0x9F, 0x9F, 0xA3));
    setRole(p, QPalette::Shadow, QColor(0, 0, 0), QColor(0, 0, 0));
    setRole(p, QPalette::Highlight, accent, dark ? QColor(0x44, 0x44, 0x48) : QColor(0xD0, 0xD0, 0xD4));
    setRole(p, QPalette::HighlightedText, QColor(Qt::white), disabledText);
    setRole(p, QPalette::Link, accent, disabledText);
    // darker(120) divides the accent's brightness by 1.2, so a value of 240 becomes 200.
    setRole(p, QPalette::LinkVisited, accent.darker(120), disabledText);
    return p;
}

} // namespace

QPalette desktopPalette()
{
    if (savedDesktopPalette())
        return *savedDesktopPalette();
    // Before any change, the application's current palette is still the desktop's. Without a GUI
    // application there is no palette to read, so a default QPalette is answered.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QPalette();
    return QGuiApplication::palette();
}

QPalette lightPalette(const QColor &accent) { return makePalette(false, accent); }

QPalette darkPalette(const QColor &accent) { return makePalette(true, accent); }

void applyPreferredScheme(const QString &scheme)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // Captured before the first setPalette, because afterwards QGuiApplication::palette would
    // answer the application's own choice instead.
    if (!savedDesktopPalette())
        savedDesktopPalette() = QGuiApplication::palette();
    const QPalette desktop = *savedDesktopPalette();
    const QColor accent = desktop.color(QPalette::Active, QPalette::Highlight);
    QPalette chosen;
    if (scheme == QLatin1String("Light"))
        chosen = lightPalette(accent);
    else if (scheme == QLatin1String("Dark"))
        chosen = darkPalette(accent);
    else
        chosen = desktop;
    // A QApplication's setPalette is used when there is one, so that its widgets receive the
    // palette as well.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setPalette(chosen);
    else
        QGuiApplication::setPalette(chosen);
}
