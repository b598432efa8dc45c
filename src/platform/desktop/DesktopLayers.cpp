#include "DesktopLayers.h"

DesktopLayers::DesktopLayers()
{
    AccessibilityBackend::setCurrent(&m_goToFolder);
    Keystrokes::setCurrent(&m_goToFolder);
    WindowServer::setCurrent(&m_windowServer);
    Workspace::setCurrent(&m_workspace);
}

DesktopLayers::~DesktopLayers()
{
    AccessibilityBackend::setCurrent(nullptr);
    Keystrokes::setCurrent(nullptr);
    WindowServer::setCurrent(nullptr);
    Workspace::setCurrent(nullptr);
}
