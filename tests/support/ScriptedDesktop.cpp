/*
 * Builds the scripted desktop in dependency order and takes it down in reverse, each fake made
 * before the scope that installs it and each scope reset before its fake.
 */
#include "ScriptedDesktop.h"

#include <QDir>

ScriptedDesktop::ScriptedDesktop() = default;

// The destructor tears down too; resetting pointers that are already empty does nothing, so a
// cleanup that already ran is harmless.
ScriptedDesktop::~ScriptedDesktop() { tearDownDesktop(); }

bool ScriptedDesktop::setUpDesktop()
{
    if (!m_dir.isValid())
        return false;
    m_clock = std::make_unique<VirtualClockScope>();
    m_ax = std::make_unique<ScriptedAccessibility>();
    m_ax->addApplication(kHost, QStringLiteral("Editor"));
    m_ax->setFrontmost(kHost);
    m_axScope = std::make_unique<AccessibilityBackendScope>(m_ax.get());
    m_workspace = std::make_unique<FakeWorkspace>();
    m_workspaceScope = std::make_unique<WorkspaceScope>(m_workspace.get());
    m_keys = std::make_unique<RecordingKeystrokes>();
    m_windows = std::make_unique<FakeWindowServer>();
    m_windows->setLayer(kDialogWindow, 0);
    m_windowsScope = std::make_unique<WindowServerScope>(m_windows.get());
    return true;
}

void ScriptedDesktop::tearDownDesktop()
{
    // Scopes go first so nothing is left installed while the fake it points to is destroyed.
    m_windowsScope.reset();
    m_windows.reset();
    m_keys.reset();
    m_workspaceScope.reset();
    m_workspace.reset();
    m_axScope.reset();
    m_ax.reset();
    m_clock.reset();
}

QString ScriptedDesktop::folder(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(path);
    return QDir::cleanPath(path);
}
