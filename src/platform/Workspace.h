#pragma once

#include "ProcessWide.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

// A running application as the desktop knows it.
struct RunningApplication
{
    pid_t pid = 0;
    QString localizedName;    // for debug texts; may be empty
    QString bundleIdentifier; // the application's reverse-DNS id when it tells one, else empty
    bool isTerminated = false;

    friend bool operator==(const RunningApplication &a, const RunningApplication &b)
    {
        return a.pid == b.pid && a.localizedName == b.localizedName && a.bundleIdentifier == b.bundleIdentifier
            && a.isTerminated == b.isTerminated;
    }
};

// The desktop's word about applications: which one is frontmost, when that changes, when one
// ends, and which run. Callbacks run on the main thread.
class Workspace : public ProcessWide<Workspace>
{
public:
    using ObserverId = quint64;
    using ApplicationCallback = std::function<void(const std::optional<RunningApplication> &)>;

    virtual ~Workspace() = default;

    // The application whose window has the keyboard focus; absent when none does.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The applications that tell who they are (an id of their own), in a stable order.
    virtual QList<RunningApplication> runningApplications() = 0;

    // Another application came to the front (absent: none is).
    virtual ObserverId observeActivation(ApplicationCallback callback) = 0;
    // An application ended. Only applications that were frontmost or listed running are told.
    virtual ObserverId observeTermination(ApplicationCallback callback) = 0;
    // The list of runningApplications() may have changed.
    virtual ObserverId observeRunningApplications(std::function<void()> callback) = 0;
    virtual void removeObserver(ObserverId id) = 0;

    // An empty desktop (no application, no notification): what current() hands out until the
    // program installs its workspace.
    static Workspace &none();

    // This program's own process, which the workspace lists like any other application.
    static pid_t ownProcessIdentifier();
};

using WorkspaceScope = Workspace::Scope;
