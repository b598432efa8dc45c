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
    X11Display *display = m_display;
    if (!display)
        return std::nullopt;
    if (windowNumber == 0)
        return QList<QVariantMap>{};
    const std::optional<QStringList> states = display->windowStates(windowNumber);
    if (!states)
        return QList<QVariantMap>{};
    return QList<QVariantMap>{{{layerKey, layerForStates(*states)}}};
}

std::optional<quint32> X11WindowServer::activeWindow()
{
    X11Display *display = m_display;
    if (!display)
        return std::nullopt;
    if (const std::optional<X11Display::ClientWindow> active = display->activeWindow())
        return active->id;
    return std::nullopt;
}

void X11WindowServer::setTransientFor(quint32 window, quint32 parent)
{
    if (X11Display *display = m_display)
        display->setTransientFor(window, parent);
}

QList<QRect> X11WindowServer::popupWindows(pid_t pid)
{
    if (X11Display *display = m_display)
        return display->popupWindows(pid);
    return {};
}
