/*
 * Implements ModalState's static calls on whichever instance current() returns, splitting its
 * state into two mutex-guarded groups: the modal depth and tracked menus, and the launch uptime.
 * The hang filter takes the first lock, answers from depth and menus, releases it, and only then
 * takes the second, so no thread holds both at once and no lock-order cycle can form.
 */
#include "ModalState.h"

#include <QMutex>
#include <QSet>

#include <time.h>

namespace {

// The comparison below is strict: with launch at 100.0, a report at 106.4 is dropped and one at
// 106.5 is kept.
constexpr double launchGraceSeconds = 6.5;

// The check is by class name through the meta-object, so null or a non-menu object is rejected
// before any lock is taken.
bool isMenu(const QObject *object) { return object && object->inherits("QMenu"); }

} // namespace

struct ModalState::ModalItems
{
    QMutex lock; // modalStateLock
    int depth = 0;
    QSet<const void *> trackedMenus;
};

struct ModalState::LaunchItems
{
    QMutex lock; // launchUptimeLock
    std::optional<double> uptime;
};

ModalState::ModalState()
    : m_modal(std::make_unique<ModalItems>())
    , m_launch(std::make_unique<LaunchItems>())
{
}

ModalState::~ModalState() = default;

ModalState &ModalState::none()
{
    static ModalState *state = new ModalState; // the hang filter may read it until the process ends
    return *state;
}

ModalState::ModalItems &ModalState::modalItems() { return *current().m_modal; }

ModalState::LaunchItems &ModalState::launchItems() { return *current().m_launch; }

void ModalState::beginModalRun()
{
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    ++items.depth;
}

void ModalState::endModalRun()
{
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    // If the depth could go negative, an extra end followed by one begin would leave it at 0, and
    // that modal run would go unseen by the filter.
    items.depth = qMax(items.depth - 1, 0);
}

int ModalState::modalRunDepth()
{
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    return items.depth;
}

void ModalState::menuBeganTracking(const QObject *menu)
{
    if (!isMenu(menu))
        return;
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    items.trackedMenus.insert(menu);
}

void ModalState::menuEndedTracking(const QObject *menu)
{
    if (!isMenu(menu))
        return;
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    items.trackedMenus.remove(menu);
}

int ModalState::trackedMenuCount()
{
    ModalItems &items = modalItems();
    QMutexLocker locker(&items.lock);
    return int(items.trackedMenus.size());
}

void ModalState::recordLaunch() { recordLaunch(systemUptime()); }

void ModalState::recordLaunch(double uptimeSeconds)
{
    LaunchItems &items = launchItems();
    QMutexLocker locker(&items.lock);
    // The first call wins, so a repeated recordLaunch cannot restart the grace window.
    if (!items.uptime)
        items.uptime = uptimeSeconds;
}

std::optional<double> ModalState::launchUptime()
{
    LaunchItems &items = launchItems();
    QMutexLocker locker(&items.lock);
    return items.uptime;
}

double ModalState::systemUptime()
{
    timespec now{};
    // A monotonic clock is not moved by wall-clock changes, so its difference from the launch
    // uptime stays a true elapsed time.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool ModalState::shouldDropHangReport() { return shouldDropHangReport(systemUptime()); }

bool ModalState::shouldDropHangReport(double nowUptime)
{
    {
        ModalItems &items = modalItems();
        QMutexLocker locker(&items.lock);
        if (items.depth > 0)
            return true;
        if (!items.trackedMenus.isEmpty())
            return true;
    } // released before the launch lock is taken
    LaunchItems &items = launchItems();
    QMutexLocker locker(&items.lock);
    // With no recorded launch the grace period never applies; for example, launch at 10.0 and now
    // 16.0 give 6.0 < 6.5, so the report is dropped.
    return items.uptime && nowUptime - *items.uptime < launchGraceSeconds;
}
