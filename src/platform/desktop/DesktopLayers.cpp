/*
 * Installs the desktop's implementations as the program's current ones on construction and
 * restores the defaults with nullptr on destruction. The services are function statics that live
 * until the process ends; the layers' members are installed by address and stay current only while
 * the DesktopLayers object lives.
 */
#include "DesktopLayers.h"

#include "DesktopFolderOpener.h"
#include "DesktopVolumeEjector.h"
#include "SessionBusActivation.h"
#include "SystemClipboard.h"

DesktopServices::DesktopServices()
{
    // Statics, so a second DesktopServices installs the same objects again.
    static SystemClipboard clipboard;
    static DesktopFolderOpener opener;
    static DesktopVolumeEjector ejector;
    static SessionBusActivation activation;
    Clipboard::setCurrent(&clipboard);
    InstanceActivation::setCurrent(&activation);
    FolderOpener::setCurrent(&opener);
    VolumeEjector::setCurrent(&ejector);
}

DesktopServices::~DesktopServices()
{
    Clipboard::setCurrent(nullptr);
    FolderOpener::setCurrent(nullptr);
    VolumeEjector::setCurrent(nullptr);
    InstanceActivation::setCurrent(nullptr);
}

DesktopLayers::DesktopLayers()
{
    AccessibilityBackend::setCurrent(&m_atspi);
    WindowServer::setCurrent(&m_windowServer);
    Workspace::setCurrent(&m_workspace);
}

DesktopLayers::~DesktopLayers()
{
    AccessibilityBackend::setCurrent(nullptr);
    WindowServer::setCurrent(nullptr);
    Workspace::setCurrent(nullptr);
}
