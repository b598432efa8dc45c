#pragma once

#include "AtspiBackend.h"
#include "X11Display.h"
#include "X11Keystrokes.h"
#include "X11WindowServer.h"
#include "X11Workspace.h"

// The desktop's services that need no accessibility bus, installed as the program's own for the
// lifetime of the object: the session's clipboard, the file manager for folders and the volume
// ejector. The implementations themselves live as long as the process: an eject started before
// the object ends still finishes on them.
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

private:
    AtspiBackend m_atspi;
    X11Keystrokes m_keys{X11Display::shared()};
    X11WindowServer m_windowServer;
    X11Workspace m_workspace;
    DesktopServices m_services;
};
