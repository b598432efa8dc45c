#include "ModalState.h"

#include <QMutex>
#include <QSet>

#include <time.h>

namespace {

constexpr double launchGraceSeconds = 6.5;

struct ModalItems
{
    QMutex lock; // modalStateLock
    int depth = 0;
    QSet<const void *> trackedMenus;
};

struct LaunchItems
{
    QMutex lock; // launchUptimeLock
    std::optional<double> uptime;
};

ModalItems &modalItems()
{
    static ModalItems *items = new ModalItems;
    return *items;
}

LaunchItems &launchItems()
{
    static LaunchItems *items = new LaunchItems;
    return *items;
}

bool isMenu(const QObject *object) { return object && object->inherits("QMenu"); }

} // namespace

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
    return items.uptime && nowUptime - *items.uptime < launchGraceSeconds;
}

void ModalState::resetForTesting()
{
    {
        ModalItems &items = modalItems();
        QMutexLocker locker(&items.lock);
        items.depth = 0;
        items.trackedMenus.clear();
    }
    LaunchItems &items = launchItems();
    QMutexLocker locker(&items.lock);
    items.uptime.reset();
}
