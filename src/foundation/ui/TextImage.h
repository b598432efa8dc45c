#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Renders the first user-perceived character of `text` (an emoji chosen as a folder's icon,
// with its modifiers) with the application font at `pointSize` into a square image of
// pointSize × 1.35 points at a device pixel ratio of 2, the character at the top left.
// Absent for an empty text and for a size that is not a finite number in (0, 512].
std::optional<QImage> textImage(const QString &text, qreal pointSize);
