#pragma once

#include "ProcessWide.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <sys/types.h>

#include <optional>

// The window system's own word about top-level windows, by window number (on X11: the client
// window id that AXElement::windowNumber() gives), and the stacking hint the program gives its
// own windows.
class WindowServer : public ProcessWide<WindowServer>
{
public:
    // Keys of a window's information dictionary.
    static inline const QString layerKey = QStringLiteral("layer"); // int: stacking layer, 0 = normal

    virtual ~WindowServer() = default;

    // The information of the one window with that number: usually a list of one dictionary;
    // absent when the window system cannot be asked, empty when it knows no such window.
    // The X11 implementation gives "layer" 0 for a normal window and a higher layer for a window
    // kept above the others (_NET_WM_STATE_ABOVE), a lower one for _NET_WM_STATE_BELOW.
    virtual std::optional<QList<QVariantMap>> windowInfo(quint32 windowNumber) = 0;

    // The window the window manager calls active; absent when none is or the window system
    // cannot be asked.
    virtual std::optional<quint32> activeWindow() = 0;

    // Marks `window` (one of ours) as transient for `parent` (another program's window), so that
    // the window manager keeps it just above that window; 0 clears the mark. Nothing happens
    // when the window system cannot be asked.
    virtual void setTransientFor(quint32 window, quint32 parent) = 0;

    // Where the shown pop-up windows of process `pid` are (menus, completion lists: windows the
    // window manager does not manage), in screen coordinates. Some toolkits leave them out of
    // the accessibility tree. Empty when there are none or the window system cannot be asked.
    virtual QList<QRect> popupWindows(pid_t pid)
    {
        Q_UNUSED(pid);
        return {};
    }

    // Knows no window (windowInfo and activeWindow give absent, setTransientFor does nothing):
    // what current() hands out until the program installs its window server.
    static WindowServer &none();
};

using WindowServerScope = WindowServer::Scope;
