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

WorkspaceScope::WorkspaceScope(Workspace *workspace)
    : m_previous(&Workspace::current())
{
    Workspace::setCurrent(workspace);
}

WorkspaceScope::~WorkspaceScope() { Workspace::setCurrent(m_previous); }

pid_t Workspace::ownProcessIdentifier() { return ::getpid(); }
