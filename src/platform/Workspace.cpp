#include "Workspace.h"

#include <unistd.h>

namespace {

class EmptyWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    QList<RunningApplication> runningApplications() override { return {}; }
    ObserverId observeActivation(ApplicationCallback) override { return 0; }
    ObserverId observeTermination(ApplicationCallback) override { return 0; }
    ObserverId observeRunningApplications(std::function<void()>) override { return 0; }
    void removeObserver(ObserverId) override { }
};

EmptyWorkspace &emptyWorkspace()
{
    static EmptyWorkspace empty;
    return empty;
}

Workspace *g_current = nullptr;

} // namespace

Workspace &Workspace::current() { return g_current ? *g_current : emptyWorkspace(); }

void Workspace::setCurrent(Workspace *workspace) { g_current = workspace == &emptyWorkspace() ? nullptr : workspace; }

void FakeWorkspace::activate(const std::optional<RunningApplication> &app)
{
    m_front = app;
    const auto observers = m_activation;
    for (const auto &callback : observers)
        callback(app);
}

void FakeWorkspace::terminate(pid_t pid)
{
    std::optional<RunningApplication> ended;
    if (m_front && m_front->pid == pid) {
        ended = m_front;
        m_front.reset();
    }
    for (qsizetype i = 0; i < m_apps.size(); ++i) {
        if (m_apps.at(i).pid == pid) {
            ended = m_apps.takeAt(i);
            break;
        }
    }
    if (!ended)
        ended = RunningApplication{pid, QString(), QString(), true};
    ended->isTerminated = true;
    const auto observers = m_termination;
    for (const auto &callback : observers)
        callback(ended);
}

void FakeWorkspace::setRunningApplications(const QList<RunningApplication> &apps)
{
    m_apps = apps;
    const auto observers = m_running;
    for (const auto &callback : observers)
        callback();
}

Workspace::ObserverId FakeWorkspace::observeActivation(ApplicationCallback callback)
{
    m_activation.insert(m_next, std::move(callback));
    return m_next++;
}

Workspace::ObserverId FakeWorkspace::observeTermination(ApplicationCallback callback)
{
    m_termination.insert(m_next, std::move(callback));
    return m_next++;
}

Workspace::ObserverId FakeWorkspace::observeRunningApplications(std::function<void()> callback)
{
    m_running.insert(m_next, std::move(callback));
    return m_next++;
}

void FakeWorkspace::removeObserver(ObserverId id)
{
    m_activation.remove(id);
    m_termination.remove(id);
    m_running.remove(id);
}

WorkspaceScope::WorkspaceScope(Workspace *workspace)
    : m_previous(&Workspace::current())
{
    Workspace::setCurrent(workspace);
}

WorkspaceScope::~WorkspaceScope() { Workspace::setCurrent(m_previous); }

pid_t Workspace::ownProcessIdentifier() { return ::getpid(); }
