#pragma once

#include "Workspace.h"
#include "X11Display.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// The workspace of an X11 session:
// - the frontmost application is the process of the window manager's active window
//   (_NET_ACTIVE_WINDOW, its _NET_WM_PID), and a change of that property is its activation;
// - the running applications are those that own a well-known name on the session bus, the name
//   being their identifier, followed through the bus's NameOwnerChanged;
// - an application's end is told by a process file descriptor (pidfd) the event loop watches.
// Main thread only.
class X11Workspace final : public QObject, public Workspace
{
    Q_OBJECT
public:
    // Follows the active window through `display` (not owned; it outlives the workspace; none:
    // no application is ever frontmost).
    explicit X11Workspace(X11Display *display);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    ObserverId observeActivation(ApplicationCallback callback) override;
    ObserverId observeTermination(ApplicationCallback callback) override;
    ObserverId observeRunningApplications(std::function<void()> callback) override;
    void removeObserver(ObserverId id) override;

    // The name a process goes by (its command name), for debug texts.
    static QString processName(pid_t pid);

private Q_SLOTS:
    void busNameChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void activeWindowChanged();
    void watchEnd(const RunningApplication &app);
    void ended(pid_t pid);

    X11Display *m_display;
    X11Display::MoveWatch m_activeWatch;
    std::optional<pid_t> m_frontPid;
    ObserverId m_next = 1;
    QMap<ObserverId, ApplicationCallback> m_activation;
    QMap<ObserverId, ApplicationCallback> m_termination;
    QMap<ObserverId, std::function<void()>> m_running;
    struct EndWatch
    {
        RunningApplication app;
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
    };
    QHash<pid_t, EndWatch> m_endWatches;
    std::optional<QList<RunningApplication>> m_runningCache;
};
