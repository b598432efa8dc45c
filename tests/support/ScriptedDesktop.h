#pragma once

#include "FakeWindowServer.h"
#include "FakeWorkspace.h"
#include "Keystrokes.h"
#include "RecordingKeystrokes.h"
#include "ScriptedAccessibility.h"
#include "VirtualScheduler.h"
#include "WindowServer.h"
#include "Workspace.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The host application of the scripted desktop, and the window number its dialogs usually have.
inline constexpr pid_t kHost = 4242;
inline constexpr quint32 kDialogWindow = 77;

// What the companion's tests run on instead of a desktop: the virtual clock, scripted
// accessibility with one application `kHost` ("Editor", frontmost), a fake workspace and a fake
// window server (window `kDialogWindow` on the normal layer), each installed as the one the code
// under test reaches, and recording keystrokes (`m_keys`) to hand to what posts them. A test
// class derives from it next to QObject, calls setUpDesktop() first in init() and
// tearDownDesktop() last in cleanup(), after destroying what it built on top.
class ScriptedDesktop
{
protected:
    ScriptedDesktop();
    ~ScriptedDesktop();
    ScriptedDesktop(const ScriptedDesktop &) = delete;
    ScriptedDesktop &operator=(const ScriptedDesktop &) = delete;

    // False when the scratch folder could not be made; nothing is installed then.
    [[nodiscard]] bool setUpDesktop();
    void tearDownDesktop();

    VirtualScheduler &clock() { return m_clock->clock; }
    // A folder of that name inside the scratch folder, made if missing, as a clean path.
    QString folder(const QString &name);

    QTemporaryDir m_dir;
    std::unique_ptr<VirtualClockScope> m_clock;
    std::unique_ptr<ScriptedAccessibility> m_ax;
    std::unique_ptr<AccessibilityBackendScope> m_axScope;
    std::unique_ptr<FakeWorkspace> m_workspace;
    std::unique_ptr<WorkspaceScope> m_workspaceScope;
    std::unique_ptr<RecordingKeystrokes> m_keys;
    std::unique_ptr<FakeWindowServer> m_windows;
    std::unique_ptr<WindowServerScope> m_windowsScope;
};
