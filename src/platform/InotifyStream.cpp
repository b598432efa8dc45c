#include "InotifyStream.h"

#include "DebugLog.h"
#include "Dispatch.h"
#include "Scheduler.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What counts as a change of a folder's listing: entries coming, going or being renamed, and
// attribute changes (tags live in extended attributes). Writes to a file's contents change no
// listing and are left out, so a busy log file does not reload its folder every batch.
constexpr quint32 watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString normalizedPath(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

struct InotifyStream::Core
{
    DispatchQueue *queue = nullptr;
    double latency = 0.7;
    AddWatch addWatch;

    int fd = -1;
    int wakeFd = -1;
    QString openError;
    std::thread reader;

    mutable QMutex lock; // guards everything below
    Handler handler;
    bool running = false;
    QHash<int, QStringList> wdPaths;
    QHash<QString, int> pathWd;
    bool limitReached = false;
    QStringList pending;
    QSet<QString> pendingSet;
    bool flushScheduled = false;

    void readLoop(const std::weak_ptr<Core> &self);
    void handleEvents(const char *buffer, ssize_t length, const std::weak_ptr<Core> &self);
    void forgetWatch(int wd);
    void noteChangedLocked(const QString &path);
    void scheduleFlushLocked(const std::weak_ptr<Core> &self);
    void flush();
};

void InotifyStream::Core::readLoop(const std::weak_ptr<Core> &self)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            TN_DEBUG(QStringLiteral("InotifyStream: poll failed: ") + QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        for (;;) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            handleEvents(buffer, length, self);
        }
    }
}

void InotifyStream::Core::handleEvents(const char *buffer, ssize_t length, const std::weak_ptr<Core> &self)
{
    QMutexLocker locker(&lock);
    const qsizetype before = pending.size();
    for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
        offset += sizeof(inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) {
            // Events were lost: every watched folder may have changed.
            TN_DEBUG(QStringLiteral("InotifyStream: event queue overflowed, reporting every watched folder"));
            for (const QString &path : std::as_const(pathWd).keys())
                noteChangedLocked(path);
            continue;
        }
        const QStringList paths = wdPaths.value(event->wd);
        if (event->mask & IN_IGNORED) {
            forgetWatch(event->wd);
            continue;
        }
        const bool aboutEntry = event->len > 0 && event->name[0] != '\0';
        for (const QString &path : paths) {
            noteChangedLocked(aboutEntry ? path : parentPath(path));
            // The folder's own attributes changed (its permissions): it may have become readable
            // or unreadable, which a folder shown with no parent listing (a section root, a
            // link's target) learns only from this.
            if (!aboutEntry && (event->mask & IN_ATTRIB))
                noteChangedLocked(path);
        }
        if (event->mask & IN_MOVE_SELF) {
            // The watch follows the folder to its new place, where it no longer matches the path
            // we know it by; drop it so that the path can be watched again should it come back.
            ::inotify_rm_watch(fd, event->wd);
            forgetWatch(event->wd);
        }
    }
    if (pending.size() > before)
        scheduleFlushLocked(self);
}

void InotifyStream::Core::forgetWatch(int wd)
{
    const QStringList paths = wdPaths.take(wd);
    for (const QString &path : paths)
        pathWd.remove(path);
}

void InotifyStream::Core::noteChangedLocked(const QString &path)
{
    if (pendingSet.contains(path))
        return;
    pendingSet.insert(path);
    pending.append(path);
}

void InotifyStream::Core::scheduleFlushLocked(const std::weak_ptr<Core> &self)
{
    if (flushScheduled || pending.isEmpty())
        return;
    flushScheduled = true;
    Scheduler::main().after(latency, [self] {
        if (const auto core = self.lock())
            core->flush();
    });
}

void InotifyStream::Core::flush()
{
    QStringList batch;
    Handler deliver;
    {
        QMutexLocker locker(&lock);
        flushScheduled = false;
        batch = std::exchange(pending, {});
        pendingSet.clear();
        deliver = handler;
    }
    if (batch.isEmpty() || !deliver)
        return;
    queue->async([deliver, batch] { deliver(batch); });
}

InotifyStream::InotifyStream(DispatchQueue &queue, double latency, AddWatch addWatch)
    : m_core(std::make_shared<Core>())
{
    m_core->queue = &queue;
    m_core->latency = latency;
    m_core->addWatch = addWatch ? std::move(addWatch) : AddWatch([](int fd, const QByteArray &path, quint32 mask) {
        return ::inotify_add_watch(fd, path.constData(), mask);
    });
    m_core->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_core->fd < 0) {
        m_core->openError = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_core->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_core->wakeFd < 0) {
        m_core->openError = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_core->fd);
        m_core->fd = -1;
    }
}

InotifyStream::~InotifyStream()
{
    if (m_core->reader.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_core->wakeFd, &one, sizeof one);
        m_core->reader.join();
    }
    if (m_core->fd >= 0)
        ::close(m_core->fd);
    if (m_core->wakeFd >= 0)
        ::close(m_core->wakeFd);
    m_core->fd = m_core->wakeFd = -1;
}

std::optional<QString> InotifyStream::start(Handler handler)
{
    QMutexLocker locker(&m_core->lock);
    if (m_core->running)
        return std::nullopt;
    if (m_core->fd < 0)
        return m_core->openError;
    m_core->handler = std::move(handler);
    m_core->running = true;
    std::weak_ptr<Core> weak = m_core;
    // The thread uses the core through a plain pointer: the destructor joins it before the core
    // can go.
    Core *core = m_core.get();
    m_core->reader = std::thread([core, weak] {
        ::pthread_setname_np(::pthread_self(), "tn-inotify");
        core->readLoop(weak);
    });
    return std::nullopt;
}

void InotifyStream::watchDirectory(const QString &rawPath)
{
    const QString path = normalizedPath(rawPath);
    if (path.isEmpty() || m_core->fd < 0)
        return;
    {
        QMutexLocker locker(&m_core->lock);
        if (m_core->pathWd.contains(path))
            return;
    }
    // The lookup runs without the lock: it may take long on a slow mount.
    const int wd = m_core->addWatch(m_core->fd, QFile::encodeName(path), watchMask);
    const int error = errno;
    QMutexLocker locker(&m_core->lock);
    if (wd < 0) {
        if (error == ENOSPC && !m_core->limitReached) {
            m_core->limitReached = true;
            TN_DEBUG(QStringLiteral("InotifyStream: the kernel's limit of watches is reached; "
                                    "folders from ")
                     + path + QStringLiteral(" on are not watched"));
        }
        return;
    }
    // One folder reached under two paths (a bind mount) shares one watch.
    QStringList &paths = m_core->wdPaths[wd];
    if (!paths.contains(path))
        paths.append(path);
    m_core->pathWd.insert(path, wd);
}

int InotifyStream::watchCount() const
{
    QMutexLocker locker(&m_core->lock);
    return int(m_core->pathWd.size());
}

bool InotifyStream::watchLimitReached() const
{
    QMutexLocker locker(&m_core->lock);
    return m_core->limitReached;
}
