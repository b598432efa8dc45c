/*
 * Compares two mount tables and runs a thread that reports how the table of this process changes.
 * `start()` opens /proc/self/mountinfo and an eventfd, then launches a thread that blocks in
 * `poll()` on both. Each kernel flag on mountinfo rereads the table, diffs it against the last one
 * reported, and posts the changes to the main thread. The posted task holds only a weak pointer to
 * the shared `Core`, so changes that arrive after the watcher is gone are dropped. The destructor
 * signals the eventfd, joins the thread and closes both descriptors.
 */
#include "MountWatcher.h"

#include "DebugLog.h"
#include "Dispatch.h"

#include <QMutex>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

bool sameFileSystem(const MountEntry &a, const MountEntry &b)
{
    // Device numbers plus root identify a file system; the mount point and name are left out so
    // that a move can still be matched.
    return a.major == b.major && a.minor == b.minor && a.root == b.root;
}

bool samePlace(const MountEntry &a, const MountEntry &b)
{
    return sameFileSystem(a, b) && a.mountPoint == b.mountPoint;
}

} // namespace

QList<MountChange> diffMountTables(const MountTable &before, const MountTable &after)
{
    const QList<MountEntry> &oldEntries = before.entries();
    const QList<MountEntry> &newEntries = after.entries();
    // The flags let each entry pair at most once, so two mounts of one device and root pair
    // one-to-one in table order.
    QList<bool> oldMatched(oldEntries.size(), false);
    QList<bool> newMatched(newEntries.size(), false);
    QList<MountChange> renamed;

    // Same file system at the same place: unchanged, or renamed when its name changed.
    for (qsizetype n = 0; n < newEntries.size(); ++n) {
        for (qsizetype o = 0; o < oldEntries.size(); ++o) {
            if (oldMatched[o] || !samePlace(oldEntries[o], newEntries[n]))
                continue;
            oldMatched[o] = newMatched[n] = true;
            if (oldEntries[o].name != newEntries[n].name)
                renamed.append({MountChange::Renamed, newEntries[n], oldEntries[o]});
            break;
        }
    }
    // The same file system left at one place and appeared at another: moved.
    for (qsizetype n = 0; n < newEntries.size(); ++n) {
        // Only leftovers reach this pass: 8:1 with root / at /mnt/a before and at /mnt/b after
        // fails the first pass and pairs here as Renamed.
        if (newMatched[n])
            continue;
        for (qsizetype o = 0; o < oldEntries.size(); ++o) {
            if (oldMatched[o] || !sameFileSystem(oldEntries[o], newEntries[n]))
                continue;
            oldMatched[o] = newMatched[n] = true;
            renamed.append({MountChange::Renamed, newEntries[n], oldEntries[o]});
            break;
        }
    }

    QList<MountChange> changes = renamed;
    for (qsizetype o = 0; o < oldEntries.size(); ++o) {
        if (!oldMatched[o])
            changes.append({MountChange::Unmounted, oldEntries[o], std::nullopt});
    }
    for (qsizetype n = 0; n < newEntries.size(); ++n) {
        if (!newMatched[n])
            changes.append({MountChange::Mounted, newEntries[n], std::nullopt});
    }
    return changes;
}

struct MountWatcher::Core
{
    Handler handler;
    int fd = -1;
    int wakeFd = -1;
    std::thread thread;
    mutable QMutex lock;
    bool running = false;
    // `start()` sets this before the thread exists; after that only `run()` reads and replaces it.
    std::shared_ptr<const MountTable> table; // as last reported; the reader thread's own

    void run(const std::weak_ptr<Core> &self);
};

void MountWatcher::Core::run(const std::weak_ptr<Core> &self)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLPRI, 0}, {wakeFd, POLLIN, 0}};
        // A timeout of -1 waits with no limit; only a mountinfo flag or the wake descriptor ends
        // the wait.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            TN_DEBUG(QStringLiteral("MountWatcher: poll failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        // Any event on the eventfd, which the destructor writes, ends the thread before another
        // table is read.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & (POLLPRI | POLLERR)))
            continue;
        // The poll itself took the flag of this descriptor down; the shared table notices the
        // change through its own descriptor.
        std::shared_ptr<const MountTable> now = MountTable::current();
        QList<MountChange> changes = diffMountTables(*table, *now);
        // The base advances even when nothing differs, so the next diff starts from this table.
        table = std::move(now);
        if (changes.isEmpty())
            continue;
        // If the watcher is destroyed before the main thread runs this task, `lock()` yields null
        // and the changes are dropped.
        Dispatch::main([self, changes = std::move(changes)] {
            if (const auto core = self.lock()) {
                if (core->handler)
                    core->handler(changes);
            }
        });
    }
}

MountWatcher::MountWatcher(Handler handler)
    : m_core(std::make_shared<Core>())
{
    m_core->handler = std::move(handler);
}

MountWatcher::~MountWatcher()
{
    // The thread is joinable only after a successful `start()`; otherwise there is nothing to
    // wake.
    if (m_core->thread.joinable()) {
        const quint64 one = 1;
        // Writing 1 makes the eventfd readable, which releases the thread from `poll()` so that
        // `join()` can return.
        [[maybe_unused]] const ssize_t written = ::write(m_core->wakeFd, &one, sizeof one);
        m_core->thread.join();
    }
    if (m_core->fd >= 0)
        ::close(m_core->fd);
    if (m_core->wakeFd >= 0)
        ::close(m_core->wakeFd);
}

bool MountWatcher::start()
{
    QMutexLocker locker(&m_core->lock);
    // A second call starts no second thread.
    if (m_core->running)
        return true;
    m_core->fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_core->fd < 0) {
        TN_DEBUG(QStringLiteral("MountWatcher: cannot open /proc/self/mountinfo: ")
                 + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_core->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_core->wakeFd < 0) {
        ::close(m_core->fd);
        // Resetting to -1 keeps the destructor from closing it again; `running` stays false, so
        // `start()` may be retried.
        m_core->fd = -1;
        return false;
    }
    m_core->table = MountTable::current();
    m_core->running = true;
    // The raw pointer stays valid for the thread's whole life because the destructor joins the
    // thread before `m_core` is released.
    Core *core = m_core.get();
    std::weak_ptr<Core> weak = m_core;
    m_core->thread = std::thread([core, weak] {
        ::pthread_setname_np(::pthread_self(), "tn-mounts");
        core->run(weak);
    });
    return true;
}

bool MountWatcher::isRunning() const
{
    QMutexLocker locker(&m_core->lock);
    return m_core->running;
}
