#pragma once

#include "AtspiBackend.h"
#include "X11Display.h"
#include "X11Keystrokes.h"
#include "X11WindowServer.h"
#include "X11Workspace.h"

// The desktop's services that need no accessibility bus, installed as the program's own for the
// lifetime of the object: the session's clipboard, the file manager for folders, the volume
// ejector and the session bus that tells the running instance to show itself. The implementations themselves live as
// long as the process: an eject started before the object ends still finishes on them.
class DesktopServices
{
public:
    DesktopServices();
    ~DesktopServices();
    DesktopServices(const DesktopServices &) = delete;
    DesktopServices &operator=(const DesktopServices &) = delete;
};

// The desktop layers of an X11 session, installed as the program's own for the lifetime of the
// object: accessibility through AT-SPI, keystrokes through XTest, the window server, the
// workspace and the desktop's services. The driver of the dialogs that have no Go to Folder
// field of their own works on the first two.
class DesktopLayers
{
public:
    DesktopLayers();
    ~DesktopLayers();
    DesktopLayers(const DesktopLayers &) = delete;
    DesktopLayers &operator=(const DesktopLayers &) = delete;

    AtspiBackend &atspi() { return m_atspi; }
    Keystrokes &keystrokes() { return m_keys; }
    X11Workspace &workspace() { return m_workspace; }
    // The X server's connection; none without an X server.
    X11Display *display() { return m_display.get(); }

private:
    // The connection to the X server, opened first and closed last.
    std::unique_ptr<X11Display> m_display = X11Display::open();
    AtspiBackend m_atspi{m_display.get()};
    X11Keystrokes m_keys{m_display.get()};
    X11WindowServer m_windowServer{m_display.get()};
    X11Workspace m_workspace{m_display.get()};
    DesktopServices m_services;
};
