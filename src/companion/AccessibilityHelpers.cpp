/*
 * Wraps raw accessibility requests in typed readers that turn every failure into absent, and
 * builds on them a bounded tree walk, frame reading with conversion to Qt's logical screen
 * coordinates, an ancestor search and a debug description. Every reader goes through readValue, so
 * one failed or empty request gives absent. The geometry path chains axFrame, currentScreens and
 * accessibilityFrameToScreen; windowLayer alone asks the window server instead of the tree.
 */
#include "AccessibilityHelpers.h"

#include "WindowServer.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace {

// The one request behind every typed reader: a failed call and an empty value both become absent,
// so callers cannot tell them apart.
std::optional<AXAttributeValue> readValue(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> result = element.copyAttributeValue(attribute);
    if (!result.ok() || result.value.isEmpty())
        return std::nullopt;
    return result.value;
}

} // namespace

std::optional<QString> axStringAttribute(const AXElement &element, const QString &attribute)
{
    auto value = readValue(element, attribute);
    // toString gives absent for a value of another type, so a number is never turned into text
    // here.
    return value ? value->toString() : std::nullopt;
}

std::optional<AXElement> axElementAttribute(const AXElement &element, const QString &attribute)
{
    auto value = readValue(element, attribute);
    if (!value)
        return std::nullopt;
    auto result = value->toElement();
    // A null reference is no element at all.
    if (result && result->isNull())
        return std::nullopt;
    return result;
}

std::optional<QList<AXElement>> axElementArrayAttribute(const AXElement &element, const QString &attribute)
{
    auto value = readValue(element, attribute);
    if (!value)
        return std::nullopt;
    auto list = value->toElementArray();
    if (!list)
        return std::nullopt;
    // One null entry rejects the whole list instead of being dropped, so callers get all elements
    // or none.
    for (const AXElement &e : *list) {
        if (e.isNull())
            return std::nullopt; // not an array of elements after all
    }
    return list;
}

std::optional<AXValue> axValueAttribute(const AXElement &element, const QString &attribute)
{
    auto value = readValue(element, attribute);
    return value ? value->toValue() : std::nullopt;
}

std::optional<QUrl> axURLAttribute(const AXElement &element)
{
    auto value = readValue(element, AXAttribute::URL);
    if (!value)
        return std::nullopt;
    QUrl url;
    if (auto u = value->toURL())
        url = *u;
    else if (auto s = value->toString())
        url = QUrl(*s, QUrl::TolerantMode); // also the readable form, with spaces and accents as they are
    else
        return std::nullopt;
    // Anything but a valid file URL, such as an http address, is rejected.
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return url;
}

void walkAXTree(const AXElement &element, int depth, int &budget, int maxDepth, const AXTreeVisitor &visitor)
{
    if (budget < 1)
        return;
    // The budget drops before the visitor runs, so the start element counts: with budget 3, a root
    // with five children visits the root and its first two children.
    --budget;
    const bool descend = visitor(element, depth);
    // At maxDepth the element is still visited, but its children are never read.
    if (depth >= maxDepth || !descend)
        return;
    const QList<AXElement> children =
        axElementArrayAttribute(element, AXAttribute::Children).value_or(QList<AXElement>());
    for (const AXElement &child : children) {
        walkAXTree(child, depth + 1, budget, maxDepth, visitor);
        // Stops the sibling loop once a deeper call has used up the budget.
        if (budget < 1)
            break;
    }
}

std::optional<QRectF> axFrame(const AXElement &element)
{
    auto position = axValueAttribute(element, AXAttribute::Position);
    if (!position)
        return std::nullopt;
    auto size = axValueAttribute(element, AXAttribute::Size);
    if (!size)
        return std::nullopt;
    auto point = position->pointValue();
    auto extent = size->sizeValue();
    if (!point || !extent)
        return std::nullopt;
    return QRectF(*point, *extent);
}

QList<ScreenGeometry> currentScreens()
{
    QList<ScreenGeometry> screens;
    // Without a QGuiApplication there are no screens to ask, so the list stays empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return screens;
    QScreen *primary = QGuiApplication::primaryScreen();
    // Primary first, so it is the fallback when no screen holds a frame's corner.
    if (primary)
        screens.append({primary->geometry(), primary->devicePixelRatio()});
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append({screen->geometry(), screen->devicePixelRatio()});
    }
    return screens;
}

std::optional<QRectF> accessibilityFrameToScreen(const QRectF &frame, const QList<ScreenGeometry> &screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    const ScreenGeometry *chosen = &screens.first();
    for (const ScreenGeometry &screen : screens) {
        // A ratio of zero or below counts as 1, so the division below never divides by zero or
        // flips signs.
        const qreal ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1.0;
        const QRectF devicePixels(QPointF(screen.geometry.topLeft()), QSizeF(screen.geometry.size()) * ratio);
        if (devicePixels.contains(frame.topLeft())) {
            chosen = &screen;
            break;
        }
    }
    const qreal ratio = chosen->devicePixelRatio > 0 ? chosen->devicePixelRatio : 1.0;
    const QPointF origin(chosen->geometry.topLeft());
    // For a screen at (1920,0), 1920×1080 with ratio 2, a frame at (2920,400) sized 200×100 lies
    // in its device area (1920,0, 3840×2160) and maps to (1920+1000/2, 0+400/2) = (2420,200),
    // sized 100×50.
    return QRectF(origin + (frame.topLeft() - origin) / ratio, frame.size() / ratio);
}

std::optional<QRectF> axScreenFrame(const AXElement &element)
{
    auto frame = axFrame(element);
    if (!frame)
        return std::nullopt;
    return accessibilityFrameToScreen(*frame, currentScreens());
}

bool hasAncestorAmong(const AXElement &element, const QList<AXElement> &targets, int maxLevels)
{
    // Zero or negative levels compare no ancestor.
    if (maxLevels <= 0)
        return false;
    std::optional<AXElement> ancestor = axElementAttribute(element, AXAttribute::Parent);
    int compared = 0;
    while (ancestor) {
        for (const AXElement &target : targets) {
            if (*ancestor == target)
                return true;
        }
        // Counts compared ancestors, so maxLevels 1 checks only the direct parent.
        if (++compared >= maxLevels)
            return false;
        ancestor = axElementAttribute(*ancestor, AXAttribute::Parent);
    }
    return false;
}

std::optional<int> windowLayer(quint32 windowNumber)
{
    // Only the first entry of the window server's answer is read.
    std::optional<QList<QVariantMap>> list = WindowServer::current().windowInfo(windowNumber);
    if (!list || list->isEmpty())
        return std::nullopt;
    const QVariant layer = list->first().value(WindowServer::layerKey);
    // Small integer types convert directly; wider or unsigned ones pass range checks so that a
    // value outside int gives absent instead of wrapping.
    switch (layer.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort: return layer.toInt();
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const qlonglong v = layer.toLongLong(&ok);
        if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        // An unsigned 64-bit value above the int range is rejected by its own unsigned reading,
        // whatever its conversion to qlonglong gave.
        if (layer.typeId() == QMetaType::ULongLong && layer.toULongLong() > quint64(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(v);
    }
    // Any other type, doubles and strings included, gives absent.
    default: return std::nullopt;
    }
}

QString describeAXElement(const std::optional<AXElement> &element)
{
    if (!element || element->isNull())
        return QStringLiteral("nil");
    QStringList parts;
    parts << axStringAttribute(*element, AXAttribute::Role).value_or(QStringLiteral("?"));
    if (auto subrole = axStringAttribute(*element, AXAttribute::Subrole))
        parts << QStringLiteral("sub=") + *subrole;
    if (auto identifier = axStringAttribute(*element, AXAttribute::Identifier))
        parts << QStringLiteral("id=") + *identifier;
    // An empty title is left out, while an empty subrole or identifier still appears.
    if (auto title = axStringAttribute(*element, AXAttribute::Title); title && !title->isEmpty())
        parts << QStringLiteral("title=\"") + *title + QLatin1Char('"');
    AXResult<pid_t> pid = element->pid();
    if (pid.ok())
        parts << QStringLiteral("pid=") + QString::number(pid.value);
    return parts.join(QLatin1Char(' '));
}
