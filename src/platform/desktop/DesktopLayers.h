#pragma once

#include "AtspiBackend.h"
#include "GoToFolderField.h"
#include "X11Keystrokes.h"
#include "X11WindowServer.h"
#include "X11Workspace.h"

// The desktop layers of an X11 session, installed as the program's own for the lifetime of the
// object: accessibility through AT-SPI (with the Go to Folder field of dialogs that have none),
// keystrokes through XTest, the window server and the workspace.
class DesktopLayers
{
public:
    DesktopLayers();
    ~DesktopLayers();
    DesktopLayers(const DesktopLayers &) = delete;
    DesktopLayers &operator=(const DesktopLayers &) = delete;

    AtspiBackend &atspi() { return m_atspi; }
    X11Workspace &workspace() { return m_workspace; }

private:
    AtspiBackend m_atspi;
    X11Keystrokes m_keys;
    GoToFolderField m_goToFolder{m_atspi, m_keys};
    X11WindowServer m_windowServer;
    X11Workspace m_workspace;
};
