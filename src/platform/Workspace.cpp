/*
 * Provides the empty fallback workspace, which reports no frontmost or running application, never
 * calls an observer back, and gives the process id lookup.
 */
#include "Workspace.h"

#include <unistd.h>

namespace {

class EmptyWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    QList<RunningApplication> runningApplications() override { return {}; }
    // Every observer gets id 0, and removing any id does nothing.
    ObserverId observeActivation(ApplicationCallback) override { return 0; }
    ObserverId observeTermination(ApplicationCallback) override { return 0; }
    ObserverId observeRunningApplications(std::function<void()>) override { return 0; }
    void removeObserver(ObserverId) override { }
};

} // namespace

Workspace &Workspace::none()
{
    static EmptyWorkspace empty;
    return empty;
}

// getpid() always succeeds, so no error value can come back.
pid_t Workspace::ownProcessIdentifier() { return ::getpid(); }
