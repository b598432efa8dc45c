#include "X11WindowServer.h"

#include "X11Display.h"

int X11WindowServer::layerForStates(const QStringList &states)
{
    if (states.contains(QStringLiteral("_NET_WM_STATE_ABOVE")))
        return aboveLayer;
    if (states.contains(QStringLiteral("_NET_WM_STATE_BELOW")))
        return belowLayer;
    return 0;
}

std::optional<QList<QVariantMap>> X11WindowServer::windowInfo(quint32 windowNumber)
{
    X11Display *display = X11Display::shared();
    if (!display)
        return std::nullopt;
    if (windowNumber == 0)
        return QList<QVariantMap>{};
    const std::optional<QStringList> states = display->windowStates(windowNumber);
    if (!states)
        return QList<QVariantMap>{};
    return QList<QVariantMap>{{{layerKey, layerForStates(*states)}}};
}
