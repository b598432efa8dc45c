#pragma once

#include "WindowServer.h"

class X11Display;

// The window server of an X11 session: a window's layer from its _NET_WM_STATE. A window kept
// above the others (_NET_WM_STATE_ABOVE) is on layer 3, the layer of floating windows; one kept
// below (_NET_WM_STATE_BELOW) on layer -1; every other window on the normal layer 0. The active
// window is _NET_ACTIVE_WINDOW; the transient mark is WM_TRANSIENT_FOR.
class X11WindowServer final : public WindowServer
{
public:
    static constexpr int aboveLayer = 3;
    static constexpr int belowLayer = -1;

    // Asks `display` (not owned; it outlives the window server; none: nothing is known).
    explicit X11WindowServer(X11Display *display)
        : m_display(display)
    {
    }

    std::optional<QList<QVariantMap>> windowInfo(quint32 windowNumber) override;
    std::optional<quint32> activeWindow() override;
    void setTransientFor(quint32 window, quint32 parent) override;
    QList<QRect> popupWindows(pid_t pid) override;

    // The layer for a window's _NET_WM_STATE atom names.
    static int layerForStates(const QStringList &states);

private:
    X11Display *m_display;
};
