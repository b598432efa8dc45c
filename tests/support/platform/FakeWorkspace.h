#pragma once

#include "Workspace.h"

#include <QList>
#include <QMap>

#include <functional>
#include <optional>

// A desktop that tests drive: they say which application is frontmost, which run and which end.
class FakeWorkspace final : public Workspace
{
public:
    // Makes `app` frontmost (absent: none) and tells the activation observers.
    void activate(const std::optional<RunningApplication> &app);
    // Ends the application: it leaves the running list, is no longer frontmost, and the
    // termination observers are told.
    void terminate(pid_t pid);
    // Replaces the running list and tells its observers.
    void setRunningApplications(const QList<RunningApplication> &apps);

    int observerCount() const { return int(m_activation.size() + m_termination.size() + m_running.size()); }

    std::optional<RunningApplication> frontmostApplication() override { return m_front; }
    QList<RunningApplication> runningApplications() override { return m_apps; }
    ObserverId observeActivation(ApplicationCallback callback) override;
    ObserverId observeTermination(ApplicationCallback callback) override;
    ObserverId observeRunningApplications(std::function<void()> callback) override;
    void removeObserver(ObserverId id) override;

private:
    std::optional<RunningApplication> m_front;
    QList<RunningApplication> m_apps;
    ObserverId m_next = 1;
    QMap<ObserverId, ApplicationCallback> m_activation;
    QMap<ObserverId, ApplicationCallback> m_termination;
    QMap<ObserverId, std::function<void()>> m_running;
};
