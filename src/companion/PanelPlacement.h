#pragma once

#include <QList>
#include <QRectF>

// Where the companion panel stands beside a dialog. Pure geometry, in the application's screen
// coordinates (origin at the top-left of the primary screen, y growing downwards).

// The panel's width from the stored setting, clamped to what the panel allows.
inline constexpr double minimumPanelWidth = 160;
inline constexpr double maximumPanelWidth = 480;
inline constexpr double minimumPanelHeight = 200;
inline constexpr double panelGap = 4;

double clampedPanelWidth(double storedWidth);
// A width dragged with a resize handle as it is stored: rounded half away from zero, clamped.
double storedPanelWidth(double draggedWidth);

struct ScreenArea
{
    QRectF frame;     // the whole screen
    QRectF available; // without panels and docks
};

struct PanelPlacement
{
    QRectF frame;
    bool onLeft = true; // the panel stands left of the dialog (its handle on its left edge)
};

// The panel's frame beside `dialog`: the preferred side (left, or right in a right-to-left
// layout) when it fits the available area of the dialog's screen, else the other side when that
// fits, else the preferred side; then kept inside that area horizontally. Its bottom edge is
// level with the dialog's and it is at least 200 high. The dialog's screen is the first of
// `screens` that it overlaps, else `primary`; with no screens at all, the dialog's frame stands
// for the area.
PanelPlacement placeBesideDialog(const QRectF &dialog, double storedWidth, const QList<ScreenArea> &screens,
                                 int primary, bool rightToLeft);
