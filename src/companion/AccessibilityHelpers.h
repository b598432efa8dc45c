#pragma once

#include "Accessibility.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Typed readers of accessibility attributes. Each makes exactly one request and gives absent
// on any error, on an empty answer, or when the value has another type than the one asked for;
// none of them reports the error. An empty string or an empty list is a present value.
std::optional<QString> axStringAttribute(const AXElement &element, const QString &attribute);
std::optional<AXElement> axElementAttribute(const AXElement &element, const QString &attribute);
std::optional<QList<AXElement>> axElementArrayAttribute(const AXElement &element, const QString &attribute);
std::optional<AXValue> axValueAttribute(const AXElement &element, const QString &attribute);
// "AXURL" as a file URL: a URL value unchanged, a string value parsed; any other scheme or an
// unparsable string gives absent.
std::optional<QUrl> axURLAttribute(const AXElement &element);

// Called for every visited element with its depth; answers whether to descend below it.
using AXTreeVisitor = std::function<bool(const AXElement &element, int depth)>;

// Depth-first, pre-order walk over "AXChildren". `budget` is shared by the whole walk and
// counts visited elements (the start element included): nothing is visited once it is below 1.
// Elements at `maxDepth` are visited but their children are never read, so one walk costs at
// most `budget` children reads plus what the visitor itself reads.
void walkAXTree(const AXElement &element, int depth, int &budget, int maxDepth, const AXTreeVisitor &visitor);

// The frame in the accessibility coordinate space: desktop (X11 root) pixels, origin at the
// top-left of the virtual desktop, y growing downwards. Absent when "AXPosition" or "AXSize"
// is missing or of another type.
std::optional<QRectF> axFrame(const AXElement &element);

// A screen as Qt describes it: its geometry in Qt's logical coordinates and its device-pixel
// ratio.
struct ScreenGeometry
{
    QRect geometry;
    qreal devicePixelRatio = 1.0;
};

// The screens of the running GUI application, primary first; empty without one.
QList<ScreenGeometry> currentScreens();

// Maps a frame of the accessibility space onto the screen space the panel is placed in.
// Qt on X11 also puts the origin at the top-left with y downwards, so there is no flip; what
// changes is the unit: with high-DPI scaling Qt counts logical pixels, which are device pixels
// divided by the device-pixel ratio of the screen, measured from that screen's origin. The
// screen is the one whose device-pixel area holds the frame's top-left corner, else the first.
// No screens: absent.
std::optional<QRectF> accessibilityFrameToScreen(const QRectF &frame, const QList<ScreenGeometry> &screens);

// The frame in the screen coordinate space of the application (Qt's logical global
// coordinates), from axFrame and currentScreens().
std::optional<QRectF> axScreenFrame(const AXElement &element);

// Whether one of the element's ancestors (through "AXParent", the element itself not
// compared) is among the targets, looking at most `maxLevels` ancestors up.
bool hasAncestorAmong(const AXElement &element, const QList<AXElement> &targets, int maxLevels);

// The stacking layer of a top-level window from the window server (0: normal windows, above
// 0: windows kept above the others). Absent when the window server cannot tell.
std::optional<int> windowLayer(quint32 windowNumber);

// One line for debug texts: role ("?" when unreadable), then "sub=…", "id=…", title="…" and
// "pid=…" when known; "nil" for no element.
QString describeAXElement(const std::optional<AXElement> &element);
