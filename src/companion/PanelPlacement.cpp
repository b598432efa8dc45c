/*
 * Computes the companion panel's frame from a dialog's rectangle, the stored width and the
 * screens, as plain geometry: the width is clamped, the side is picked by what fits the dialog's
 * screen, and the bottom is kept level with the dialog's.
 */
#include "PanelPlacement.h"

#include <algorithm>
#include <cmath>

double clampedPanelWidth(double storedWidth)
{
    // A stored value that is not a number reads as the smallest width.
    if (std::isnan(storedWidth))
        return minimumPanelWidth;
    return std::min(maximumPanelWidth, std::max(minimumPanelWidth, storedWidth));
}

// For example, 250.5 rounds to 251, and 100 rounds to 100, which is then clamped to 160.
double storedPanelWidth(double draggedWidth) { return clampedPanelWidth(std::round(draggedWidth)); }

PanelPlacement placeBesideDialog(const QRectF &dialog, double storedWidth, const QList<ScreenArea> &screens,
                                 int primary, bool rightToLeft)
{
    const double width = clampedPanelWidth(storedWidth);

    QRectF area = dialog;
    const auto overlapped =
        std::find_if(screens.begin(), screens.end(), [&](const ScreenArea &s) { return s.frame.intersects(dialog); });
    if (overlapped != screens.end())
        area = overlapped->available;
    else if (primary >= 0 && primary < screens.size())
        area = screens.at(primary).available;

    const double left = dialog.left() - panelGap - width;
    const double right = dialog.left() + dialog.width() + panelGap;
    const auto fits = [&](double x) { return x >= area.left() && x + width <= area.left() + area.width(); };
    const double preferred = rightToLeft ? right : left;
    const double other = rightToLeft ? left : right;
    // The preferred side is kept when it fits, and also when neither side fits; the other side is
    // taken only when the preferred one fails and the other fits.
    double x = fits(preferred) || !fits(other) ? preferred : other;
    // With an area from 0 to 1920 and a width of 300, an x of -304 becomes 0 and an x of 1700
    // becomes 1620.
    x = std::min(area.left() + area.width() - width, std::max(area.left(), x));

    const double height = std::max(minimumPanelHeight, dialog.height());
    const double bottom = dialog.top() + dialog.height();
    PanelPlacement placement;
    // The height grows upwards from the dialog's bottom: a dialog at top 500 that is 150 high
    // gives a panel 200 high with its top at 450.
    placement.frame = QRectF(x, bottom - height, width, height);
    // The side is judged by centres, so a panel pushed over the dialog by the clamp still reports
    // the side its centre lies on.
    placement.onLeft = placement.frame.center().x() < dialog.center().x();
    return placement;
}
