#include "UserDefaults.h"

#include "DebugLog.h"
#include "MainInbox.h"
#include "PropertyList.h"
#include "Scheduler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

const QString applicationDomain = QStringLiteral("com.quellar.trovel-nubi");
// How long changes gather before they are written together.
constexpr double flushDelaySeconds = 0.05;
// How long a temporary file beside the settings file stays untouched before it counts as left
// behind by a writer that died.
constexpr qint64 staleTemporaryAgeSeconds = 60;
// How often a store whose changes cannot be written (a full disk, a read-only folder) tries again.
constexpr double retryDelaySeconds = 5;
// How soon the worker looks again when another program holds the lock or writes the file.
constexpr double waitDelaySeconds = 0.1;
// The same while the main thread waits for the worker (the application quits): no timer runs then.
constexpr auto waitingPause = std::chrono::milliseconds(20);
// How long a bad file stays unchanged, with nobody writing it, before it is final. Where the file
// system cannot tell whether somebody has the file open for writing, a little longer.
constexpr qint64 settleMs = 1000;
constexpr qint64 settleUnknownWritersMs = 2500;
// How long the stores may take together to write what is pending when the application quits:
// the rest of the two seconds a session gives a program to end is for the rest of the ending.
constexpr double quitLimitSeconds = 1.5;
// The last version handed out to a store (UserDefaults::object(key, version)): one sequence for
// every store, so no two stores ever show the same version.
std::atomic<quint64> lastVersion = 0;
quint64 newVersion() { return lastVersion.fetch_add(1, std::memory_order_relaxed) + 1; }

// Every store alive, for flushAll(); and the application whose quit flushes them. The set is
// never destroyed: a worker thread may still make or drop a store while the process exits.
QRecursiveMutex liveLock; // recursive: an observer run by a flush may make a store
std::set<UserDefaults *> &liveStores()
{
    static auto *stores = new std::set<UserDefaults *>;
    return *stores;
}
QPointer<QCoreApplication> flushingApplication;

// Once the application quits, every later wait for a store's worker ends by this time.
std::mutex quitLock;
std::optional<std::chrono::steady_clock::time_point> quitDeadline;

// The time a store closing now may wait for its worker: what is left of the quit's two seconds,
// or two seconds.
double finalLimitSeconds()
{
    std::lock_guard locker(quitLock);
    if (!quitDeadline)
        return quitLimitSeconds;
    const auto left = *quitDeadline - std::chrono::steady_clock::now();
    return std::max(0.0, std::chrono::duration<double>(left).count());
}

void flushOnQuit()
{
    QCoreApplication *app = QCoreApplication::instance();
    QMutexLocker locker(&liveLock);
    if (!app || flushingApplication == app)
        return;
    flushingApplication = app;
    QObject::connect(
        app, &QCoreApplication::aboutToQuit, app,
        [] {
            {
                // Every later wait for a store's worker (a store closed or destroyed while the
                // program ends) shares the quit's two seconds.
                std::lock_guard locker(quitLock);
                if (!quitDeadline)
                    quitDeadline = std::chrono::steady_clock::now()
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(quitLimitSeconds));
            }
            UserDefaults::flushAll();
        },
        Qt::DirectConnection);
}

} // namespace

// The store's own thread for the file: made on first use, ended with the store.
struct UserDefaults::Worker
{
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake; // the worker waits on it for work
    std::condition_variable idle; // waiters wait on it for the worker
    bool wantWrite = false;
    bool wantSynchronize = false;
    bool busy = false;
    // The last write, or the last reading of the file, waits on another program.
    bool writeWaiting = false;
    bool synchronizeWaiting = false;
    bool retryScheduled = false;
    bool stop = false;
    int waiters = 0;
};

// --- construction

QString UserDefaults::standardDomain() { return applicationDomain; }

UserDefaults &UserDefaults::none()
{
    // Never destroyed: a worker thread may still read settings while the process exits.
    static auto *inert = new UserDefaults(Inert{});
    return *inert;
}

std::shared_ptr<UserDefaults> UserDefaults::forDomain(const QString &domain)
{
    UserDefaults &standard = UserDefaults::standard();
    if (standard.m_inert)
        return nullptr;
    // The application's own domain is the standard store itself, never a second copy of it.
    if (domain == applicationDomain)
        return std::shared_ptr<UserDefaults>(&standard, [](UserDefaults *) {});
    // Kept, not merely shared while held: a store dropped on a worker thread would race its own
    // watcher, which is set up on the main thread; and callers that ask now and then (a listing
    // of the cloud-drive root) would read the file and set up a watcher every time.
    QMutexLocker locker(&standard.m_otherDomainsLock);
    std::shared_ptr<UserDefaults> &store = standard.m_otherDomains[domain];
    if (!store)
        store = std::make_shared<UserDefaults>(domain, standard.m_directory);
    return store;
}

QString UserDefaults::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/trovel-nubi");
}

UserDefaults::UserDefaults(const QString &domain, const QString &directory)
    : m_domain(domain)
    , m_directory(directory)
    , m_path(directory + QLatin1Char('/') + domain + QStringLiteral(".plist"))
    , m_version(newVersion())
    , m_worker(std::make_unique<Worker>())
    , m_self(std::make_shared<std::atomic<UserDefaults *>>(this))
{
    // A domain name is one file name: never let it point elsewhere.
    bool unsettled = false;
    if (domain.isEmpty() || domain.contains(QLatin1Char('/')) || domain.startsWith(QLatin1Char('.'))) {
        TN_DEBUG(QStringLiteral("UserDefaults: refused domain name \"%1\"").arg(domain));
        m_writeBlocked = true;
    } else {
        QMutexLocker io(&m_ioLock);
        removeLeftTemporaryFiles();
        PropertyList::FileContent content = readFile();
        // A file that does not parse may be another program's write in progress: the worker
        // waits for it to settle. What stands there that is no file at all goes aside at once.
        unsettled = content.status == PropertyList::Status::Bad && !content.special;
        if (!unsettled) {
            bool needsWrite = false;
            takeIn(content, &needsWrite);
        }
    }
    {
        QMutexLocker locker(&liveLock);
        liveStores().insert(this);
    }
    flushOnQuit();
    startWatching();
    if (unsettled)
        request(false);
}

UserDefaults::UserDefaults(Inert)
    : m_writeBlocked(true)
    , m_version(newVersion())
    , m_inert(true)
    , m_worker(std::make_unique<Worker>())
    , m_self(std::make_shared<std::atomic<UserDefaults *>>(this))
{
}

UserDefaults::~UserDefaults()
{
    {
        QMutexLocker locker(&liveLock);
        liveStores().erase(this);
    }
    stopWatching();
    // Nobody is told any more: the observers may be gone with what made them.
    if (!m_inert && !writeNow(finalLimitSeconds()))
        logUnsaved(QStringLiteral("as the store closed"));
    stopWorker();
}

void UserDefaults::close()
{
    std::map<QString, std::shared_ptr<UserDefaults>> others;
    {
        QMutexLocker locker(&m_otherDomainsLock);
        others = m_otherDomains;
    }
    for (const auto &[domain, store] : others)
        store->close();
    stopWatching();
    if (!m_inert && !writeNow(finalLimitSeconds()))
        logUnsaved(QStringLiteral("as the store closed"));
}

void UserDefaults::stopWorker()
{
    {
        std::lock_guard locker(m_worker->lock);
        m_worker->stop = true;
    }
    m_worker->wake.notify_all();
    m_worker->idle.notify_all();
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

void UserDefaults::stopWatching()
{
    *m_self = nullptr;
    if (m_watcher) {
        if (m_watcher->thread() == QThread::currentThread())
            delete m_watcher;
        else
            m_watcher->deleteLater();
        m_watcher = nullptr;
    }
}

// --- file access

void UserDefaults::keepBadFileAside(const QString &why)
{
    bool gone = false;
    if (const std::optional<QString> aside = PropertyList::keepAside(m_path, &gone)) {
        const QString next = m_values.isEmpty()
            ? QStringLiteral("starting with empty settings")
            : QStringLiteral("the %1 settings in memory are kept and written in its place").arg(m_values.size());
        debugLog(QStringLiteral("UserDefaults: the settings file %1 %2; it is kept as %3, %4")
                     .arg(m_path, why, *aside, next));
    } else if (!gone) {
        debugLog(QStringLiteral("UserDefaults: the settings file %1 %2 and cannot be moved aside; "
                                "it is left as it is and the settings stay in memory until it can")
                     .arg(m_path, why));
    }
}

QString UserDefaults::lockPath() const
{
    return m_directory + QStringLiteral("/.") + m_domain + QStringLiteral(".plist.lock");
}

// The lock file holds one note: "rebuilt <SHA-1 of the settings file>" when the last writer
// wrote the file from its memory because it found no usable file, empty otherwise.
static QByteArray rebuiltNote(const QByteArray &bytes)
{
    return "rebuilt " + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

bool UserDefaults::isRebuiltFile(const QByteArray &bytes) const
{
    const PropertyList::FileContent note = PropertyList::readBytes(lockPath());
    return note.status == PropertyList::Status::Loaded && note.bytes.left(64) == rebuiltNote(bytes);
}

void UserDefaults::removeLeftTemporaryFiles()
{
    // Most starts find none, and then make no lock file for a store that may write nothing.
    if (PropertyList::staleTemporaryFiles(m_path, staleTemporaryAgeSeconds).isEmpty())
        return;
    // A writer killed while writing leaves its temporary file. One whose writer's process is gone
    // goes at once; one that does not tell its writer goes when no writer holds the lock and it
    // is old, so that it is no other store's write in progress. The lock is not waited for: the
    // main thread never waits on another program.
    const PropertyList::FileLock lock(lockPath(), PropertyList::FileLock::Target::LockFile,
                                      PropertyList::FileLock::Wait::No);
    const PropertyList::Left which = lock.isLocked() ? PropertyList::Left::GoneOrOld : PropertyList::Left::Gone;
    if (const int removed = PropertyList::removeStaleTemporaryFiles(m_path, staleTemporaryAgeSeconds, which))
        TN_DEBUG(QStringLiteral("UserDefaults: removed %1 temporary files left beside %2").arg(removed).arg(m_path));
}

PropertyList::FileContent UserDefaults::readFile() const
{
    // Most looks find the file as this store last read or wrote it (its own writes wake its
    // watcher too): those bytes are not decoded again, takeIn() knows them.
    PropertyList::FileContent content = PropertyList::readBytes(m_path);
    {
        QMutexLocker locker(&m_lock);
        if (content.status == PropertyList::Status::Loaded && m_lastBytes && *m_lastBytes == content.bytes)
            return content;
    }
    return PropertyList::readFile(m_path);
}

bool UserDefaults::isSettled(const PropertyList::FileContent &content, bool lockHeldHere)
{
    if (content.status != PropertyList::Status::Bad || content.special) {
        m_badSeen.reset();
        return true;
    }
    // Another program writing by the protocol holds the lock from reading to putting its file in
    // place; one writing in place without it has the file open for writing. Either may be slow:
    // its file is looked at again once it is done, however long that takes.
    const PropertyList::Writers writers = PropertyList::writersOf(m_path);
    bool busy = writers == PropertyList::Writers::Some;
    if (!busy && !lockHeldHere) {
        const PropertyList::FileLock lock(lockPath(), PropertyList::FileLock::Target::LockFile,
                                          PropertyList::FileLock::Wait::No);
        busy = lock.isBusy();
    }
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    const qint64 now = clock.elapsed();
    const QByteArray bytes = PropertyList::readBytes(m_path).bytes;
    if (busy || !m_badSeen || *m_badSeen != bytes) {
        m_badSeen = bytes;
        m_badSinceMs = now;
        QMutexLocker locker(&m_lock);
        m_waitingOn = QStringLiteral("another program is writing %1").arg(m_path);
        return false;
    }
    const qint64 limit = writers == PropertyList::Writers::Unknown ? settleUnknownWritersMs : settleMs;
    if (now - m_badSinceMs < limit)
        return false;
    m_badSeen.reset();
    return true;
}

QStringList UserDefaults::takeIn(PropertyList::FileContent &content, bool *needsWrite)
{
    using Status = PropertyList::Status;
    QStringList changed;
    if (content.status == Status::Bad) {
        QMutexLocker locker(&m_lock);
        keepBadFileAside(content.problem);
    }
    QMutexLocker locker(&m_lock);
    switch (content.status) {
    case Status::Loaded: {
        if (m_lastBytes && *m_lastBytes == content.bytes)
            break;
        // The other writer wins for every key it changed that this store did not. A file another
        // store rebuilt from its memory after a moment without a usable file lacks whatever it
        // never saw: a key missing from it is no removal.
        const bool rebuilt = isRebuiltFile(content.bytes);
        for (const QString &key : PropertyList::differingKeys(m_disk, content.values)) {
            if (m_dirty.contains(key))
                continue;
            const QVariant theirs = content.values.value(key);
            if (rebuilt && !theirs.isValid())
                continue;
            if (PropertyList::sameValue(m_values.value(key), theirs))
                continue;
            if (theirs.isValid())
                m_values.insert(key, theirs);
            else
                m_values.remove(key);
            changed.append(key);
        }
        if (!changed.isEmpty())
            m_version = newVersion();
        m_disk = content.values;
        m_lastBytes = content.bytes;
        break;
    }
    case Status::Missing:
    case Status::Bad:
        // Memory is never emptied by a moment without a usable file: it is written back.
        m_disk.clear();
        m_lastBytes.reset();
        break;
    }
    *needsWrite = !m_writeBlocked && (!m_dirty.isEmpty() || !PropertyList::differingKeys(m_disk, m_values).isEmpty());
    return changed;
}

// --- the worker

void UserDefaults::request(bool write)
{
    Worker &worker = *m_worker;
    {
        std::lock_guard locker(worker.lock);
        if (worker.stop)
            return;
        (write ? worker.wantWrite : worker.wantSynchronize) = true;
        if (!worker.thread.joinable())
            worker.thread = std::thread([this] { workerLoop(); });
    }
    worker.wake.notify_one();
}

void UserDefaults::workerLoop()
{
    Worker &worker = *m_worker;
    std::unique_lock locker(worker.lock);
    for (;;) {
        // Somebody waiting for the worker (a flush as the application quits) has it look again at
        // once at what it waits on, rather than at the next timer, which may not run meanwhile.
        worker.wake.wait(locker, [&] {
            return worker.stop || worker.wantWrite || worker.wantSynchronize
                || ((worker.writeWaiting || worker.synchronizeWaiting) && worker.waiters > 0);
        });
        if (worker.stop)
            break;
        if (worker.waiters > 0) {
            worker.wantWrite = worker.wantWrite || worker.writeWaiting;
            worker.wantSynchronize = worker.wantSynchronize || worker.synchronizeWaiting;
        }
        // What another program changed first: taking it in may leave something to write.
        const bool write = !worker.wantSynchronize;
        (write ? worker.wantWrite : worker.wantSynchronize) = false;
        worker.busy = true;
        locker.unlock();

        Step step;
        {
            QMutexLocker io(&m_ioLock);
            step = write ? flushStep() : synchronizeStep();
        }
        deliverLater();

        locker.lock();
        worker.busy = false;
        (write ? worker.writeWaiting : worker.synchronizeWaiting) = step == Step::Waiting;
        if (!worker.writeWaiting && !worker.synchronizeWaiting) {
            QMutexLocker stateLocker(&m_lock);
            m_waitingOn.clear();
        }
        const bool retry = step != Step::Done && !worker.stop && !worker.retryScheduled;
        if (retry)
            worker.retryScheduled = true;
        worker.idle.notify_all();
        if (retry) {
            locker.unlock();
            scheduleRetry(step == Step::Waiting ? waitDelaySeconds : retryDelaySeconds);
            locker.lock();
        }
        if (step == Step::Waiting && worker.waiters > 0 && !worker.stop)
            worker.wake.wait_for(locker, waitingPause, [&] { return worker.stop; });
    }
    worker.idle.notify_all();
}

void UserDefaults::scheduleRetry(double delaySeconds)
{
    {
        std::lock_guard locker(quitLock);
        if (quitDeadline)
            return; // the quit's own flush waits for the worker instead
    }
    std::weak_ptr<std::atomic<UserDefaults *>> guard = m_self;
    Scheduler::main().after(delaySeconds, [guard] {
        auto self = guard.lock();
        UserDefaults *store = self ? self->load() : nullptr;
        if (!store)
            return;
        Worker &worker = *store->m_worker;
        {
            std::lock_guard locker(worker.lock);
            worker.retryScheduled = false;
            // A write with nothing pending touches no file: asking for one is cheap.
            worker.wantWrite = true;
            worker.wantSynchronize = worker.wantSynchronize || worker.synchronizeWaiting;
        }
        worker.wake.notify_one();
    });
}

bool UserDefaults::waitUntilIdle(double limitSeconds)
{
    Worker &worker = *m_worker;
    std::unique_lock locker(worker.lock);
    ++worker.waiters;
    worker.wake.notify_one();
    const bool done = worker.idle.wait_for(locker, std::chrono::duration<double>(std::max(0.0, limitSeconds)), [&] {
        return worker.stop
            || (!worker.busy && !worker.wantWrite && !worker.wantSynchronize && !worker.writeWaiting
                && !worker.synchronizeWaiting);
    });
    --worker.waiters;
    return done;
}

UserDefaults::Step UserDefaults::synchronizeStep()
{
    PropertyList::FileContent content = readFile();
    if (!isSettled(content, false))
        return Step::Waiting;
    bool needsWrite = false;
    const QStringList changed = takeIn(content, &needsWrite);
    queueNotices(changed, false);
    if (needsWrite) {
        std::lock_guard locker(m_worker->lock);
        m_worker->wantWrite = true;
    }
    return Step::Done;
}

UserDefaults::Step UserDefaults::flushStep()
{
    bool pending;
    bool savingChanged = false;
    {
        QMutexLocker locker(&m_lock);
        pending = !m_writeBlocked && (!m_dirty.isEmpty() || !PropertyList::differingKeys(m_disk, m_values).isEmpty());
        if (!pending)
            savingChanged = setSaveProblem({}); // everything is in the file
    }
    if (!pending) {
        queueNotices({}, savingChanged);
        return Step::Done;
    }
    if (!QDir().mkpath(m_directory)) {
        debugLog(QStringLiteral("UserDefaults: cannot create %1").arg(m_directory));
        {
            QMutexLocker locker(&m_lock);
            savingChanged = setSaveProblem(QStringLiteral("the folder %1 cannot be made").arg(m_directory));
        }
        queueNotices({}, savingChanged);
        return Step::Failed;
    }
    const PropertyList::FileLock lock(lockPath(), PropertyList::FileLock::Target::LockFile,
                                      PropertyList::FileLock::Wait::No);
    if (lock.isBusy()) {
        QMutexLocker locker(&m_lock);
        m_waitingOn = QStringLiteral("another program holds the lock %1").arg(lockPath());
        return Step::Waiting;
    }
    QStringList changed;
    const Step step = writeFile(lock, &changed, &savingChanged);
    changed.removeDuplicates();
    queueNotices(changed, savingChanged);
    return step;
}

bool UserDefaults::flush(double limitSeconds)
{
    const bool written = writeNow(limitSeconds);
    deliver();
    return written;
}

bool UserDefaults::writeNow(double limitSeconds)
{
    if (m_inert || m_writeBlocked)
        return true;
    request(true);
    waitUntilIdle(limitSeconds);
    return !hasUnsaved();
}

bool UserDefaults::hasUnsaved() const
{
    QMutexLocker locker(&m_lock);
    return !m_writeBlocked && (!m_dirty.isEmpty() || !PropertyList::differingKeys(m_disk, m_values).isEmpty());
}

void UserDefaults::logUnsaved(const QString &when) const
{
    QStringList keys;
    QString why;
    {
        QMutexLocker locker(&m_lock);
        keys = PropertyList::differingKeys(m_disk, m_values);
        for (const QString &key : m_dirty) {
            if (!keys.contains(key))
                keys.append(key);
        }
        why = !m_waitingOn.isEmpty()   ? m_waitingOn
            : !m_saveProblem.isEmpty() ? m_saveProblem
                                       : QStringLiteral("the write took too long");
    }
    keys.sort();
    // Said once: the quit's flush, then closing and destroying the store, find the same.
    const QString said = keys.join(QStringLiteral(", "));
    {
        QMutexLocker locker(&m_lock);
        if (keys.isEmpty() || said == m_unsavedSaid)
            return;
        m_unsavedSaid = said;
    }
    debugLog(QStringLiteral("UserDefaults: %1 %2 changed settings were not written to %3 (%4): %5")
                 .arg(when)
                 .arg(keys.size())
                 .arg(m_path, why, said));
}

void UserDefaults::queueNotices(const QStringList &keys, bool savingChanged)
{
    QMutexLocker locker(&m_lock);
    for (const QString &key : keys) {
        if (!m_noticeKeys.contains(key))
            m_noticeKeys.append(key);
    }
    m_noticeSaving = m_noticeSaving || savingChanged;
}

void UserDefaults::deliver()
{
    QStringList keys;
    bool saving;
    {
        QMutexLocker locker(&m_lock);
        keys.swap(m_noticeKeys);
        saving = std::exchange(m_noticeSaving, false);
    }
    if (saving)
        notifySaving();
    if (!keys.isEmpty())
        notify(keys, true);
}

void UserDefaults::deliverLater()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_noticeKeys.isEmpty() && !m_noticeSaving)
            return;
    }
    std::weak_ptr<std::atomic<UserDefaults *>> guard = m_self;
    MainInbox::postToMain([guard] {
        auto self = guard.lock();
        if (UserDefaults *store = self ? self->load() : nullptr)
            store->deliver();
    });
}

UserDefaults::Step UserDefaults::writeFile(const PropertyList::FileLock &lock, QStringList *changedKeys,
                                           bool *savingChanged)
{
    QStringList &changed = *changedKeys;
    Step step = Step::Done;
    // A file that does not parse under the lock: a writer that does not lock may be writing it.
    PropertyList::FileContent content = readFile();
    if (!isSettled(content, lock.isLocked()))
        return Step::Waiting;
    // A few rounds at most: each one takes in a file another program put in place while this
    // store was writing, and writes again.
    for (int round = 0; round < 5; ++round) {
        bool needsWrite = false;
        changed += takeIn(content, &needsWrite);
        if (!needsWrite)
            break;
        if (content.status == PropertyList::Status::Bad && QFileInfo::exists(m_path)) {
            // Could not be moved aside: never overwrite it.
            QMutexLocker locker(&m_lock);
            *savingChanged =
                setSaveProblem(
                    QStringLiteral("the settings file %1 %2 and cannot be moved aside").arg(m_path, content.problem))
                || *savingChanged;
            step = Step::Failed;
            break;
        }
        QVariantMap snapshot, base;
        QSet<QString> written;
        {
            QMutexLocker locker(&m_lock);
            snapshot = m_values;
            base = m_disk;
            written = m_dirty;
        }
        const std::optional<QByteArray> bytes = PropertyList::encode(snapshot);
        QString error = QStringLiteral("a value has no stored form");
        PropertyList::Replaced replaced;
        if (!bytes || !PropertyList::exchangeFile(m_path, *bytes, &replaced, &error)) {
            // The file keeps its old content; the changes stay in memory for a later write.
            debugLog(QStringLiteral("UserDefaults: cannot write %1 (%2)").arg(m_path, error));
            QMutexLocker locker(&m_lock);
            *savingChanged = setSaveProblem(error) || *savingChanged;
            step = Step::Failed;
            break;
        }
        // The note lives in the lock file, rewritten in place (the lock belongs to its inode;
        // a lock file that could not be locked may be anything, a named pipe too).
        QFile note(lockPath());
        if (lock.isLocked() && note.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && content.status != PropertyList::Status::Loaded)
            note.write(rebuiltNote(*bytes));
        note.close();
        {
            QMutexLocker locker(&m_lock);
            *savingChanged = setSaveProblem({}) || *savingChanged;
            m_disk = snapshot;
            m_lastBytes = *bytes;
            // Keys set again while writing stay to be written.
            for (const QString &key : written) {
                if (PropertyList::sameValue(m_values.value(key), snapshot.value(key)))
                    m_dirty.remove(key);
            }
        }
        const bool replacedWhatWasRead = !replaced.known
            || (replaced.bytes ? content.status == PropertyList::Status::Loaded && *replaced.bytes == content.bytes
                               : content.status != PropertyList::Status::Loaded);
        if (replacedWhatWasRead)
            break;
        // Another program put its file in place after this store read the file: take its
        // changes in (against what this store had read) and write them too. A bad one was
        // kept aside by the swap. Its file raced this store's, so it may rest on an older
        // file than the one read here: a key missing from it may be one it never saw rather
        // than one it removed, and is kept (the other program finds this store's file in
        // place of its own and takes it in, or removes the key again).
        const std::optional<QVariantMap> &theirs = replaced.values;
        if (!theirs) {
            if (replaced.bytes) {
                debugLog(QStringLiteral("UserDefaults: a file put in place of %1 while writing %2; it is kept as %3")
                             .arg(m_path, replaced.problem, replaced.keptAs));
            }
            break;
        }
        {
            QMutexLocker locker(&m_lock);
            for (const QString &key : PropertyList::differingKeys(base, *theirs)) {
                const QVariant value = theirs->value(key);
                if (written.contains(key) || m_dirty.contains(key) || !value.isValid())
                    continue;
                m_values.insert(key, value);
                m_dirty.insert(key);
                m_version = newVersion();
                changed.append(key);
            }
        }
        // Read as any read is: a file another program is still writing is looked at again later.
        content = readFile();
        if (!isSettled(content, lock.isLocked())) {
            step = Step::Waiting;
            break;
        }
    }
    return step;
}

bool UserDefaults::setSaveProblem(const QString &problem)
{
    const bool changed = m_saveProblem.isEmpty() != problem.isEmpty();
    m_saveProblem = problem;
    return changed;
}

QString UserDefaults::saveProblem() const
{
    QMutexLocker locker(&m_lock);
    return m_saveProblem;
}

void UserDefaults::flushAll()
{
    QElapsedTimer spent;
    spent.start();
    QMutexLocker locker(&liveLock);
    for (UserDefaults *store : liveStores()) {
        const double left = std::min(finalLimitSeconds(), quitLimitSeconds - double(spent.elapsed()) / 1000.0);
        if (!store->flush(left))
            store->logUnsaved(QStringLiteral("on writing everything pending"));
    }
}

void UserDefaults::scheduleFlush(double delaySeconds)
{
    if (!QCoreApplication::instance()) {
        flush();
        return;
    }
    {
        QMutexLocker locker(&m_lock);
        if (m_flushScheduled)
            return;
        m_flushScheduled = true;
    }
    // One write per burst: every change made within the delay goes with it, so changes that
    // arrive one per event-loop turn (a slider dragged, a list edited key by key) cost one write
    // per delay rather than one each. Quit and destruction still write at once.
    std::weak_ptr<std::atomic<UserDefaults *>> guard = m_self;
    Scheduler::main().after(delaySeconds, [guard] {
        auto self = guard.lock();
        UserDefaults *store = self ? self->load() : nullptr;
        if (!store)
            return;
        {
            QMutexLocker locker(&store->m_lock);
            store->m_flushScheduled = false;
        }
        store->request(true);
    });
}

// --- reading and writing

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(key);
}

QVariant UserDefaults::object(const QString &key, quint64 *version) const
{
    QMutexLocker locker(&m_lock);
    *version = m_version;
    return m_values.value(key);
}

QVariantMap UserDefaults::dictionary() const
{
    QMutexLocker locker(&m_lock);
    return m_values;
}

void UserDefaults::set(const QString &key, const QVariant &value)
{
    if (m_inert)
        return;
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const QVariant stored = PropertyList::normalized(value);
    if (!stored.isValid()) {
        debugLog(QStringLiteral("UserDefaults: refused a value of type %1 for \"%2\"")
                     .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "?"), key));
        return;
    }
    bool changed;
    {
        QMutexLocker locker(&m_lock);
        // By stored kind: a boolean replacing the integer 1 is a change to write.
        changed = !PropertyList::sameValue(m_values.value(key), stored);
        if (changed) {
            m_values.insert(key, stored);
            m_dirty.insert(key);
            m_version = newVersion();
        }
    }
    // Writing the same value again still reports the write, but leaves the file alone.
    if (changed)
        scheduleFlush(flushDelaySeconds);
    notify({key}, true);
}

void UserDefaults::remove(const QString &key)
{
    if (m_inert)
        return;
    bool changed;
    {
        QMutexLocker locker(&m_lock);
        changed = m_values.remove(key) > 0;
        if (changed) {
            m_dirty.insert(key);
            m_version = newVersion();
        }
    }
    if (changed)
        scheduleFlush(flushDelaySeconds);
    notify({key}, true);
}

void UserDefaults::synchronize()
{
    if (m_inert)
        return;
    request(false);
    waitUntilIdle(10);
    deliver();
}

// --- observation

UserDefaults::ObserverId UserDefaults::observe(const QString &key, KeyObserver observer)
{
    QMutexLocker locker(&m_observerLock);
    const ObserverId id = m_nextObserver++;
    m_keyObservers.emplace(id, std::make_pair(key, std::make_shared<KeyObserver>(std::move(observer))));
    return id;
}

UserDefaults::ObserverId UserDefaults::observeAll(ChangeObserver observer)
{
    QMutexLocker locker(&m_observerLock);
    const ObserverId id = m_nextObserver++;
    m_allObservers.emplace(id, std::make_shared<ChangeObserver>(std::move(observer)));
    return id;
}

UserDefaults::ObserverId UserDefaults::observeSaving(ChangeObserver observer)
{
    QMutexLocker locker(&m_observerLock);
    const ObserverId id = m_nextObserver++;
    m_savingObservers.emplace(id, std::make_shared<ChangeObserver>(std::move(observer)));
    return id;
}

void UserDefaults::removeObserver(ObserverId id)
{
    QMutexLocker locker(&m_observerLock);
    m_keyObservers.erase(id);
    m_allObservers.erase(id);
    m_savingObservers.erase(id);
}

void UserDefaults::notifySaving()
{
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        QMutexLocker locker(&m_observerLock);
        for (const auto &[id, observer] : m_savingObservers)
            observers.push_back(observer);
    }
    for (const auto &observer : observers)
        (*observer)();
}

void UserDefaults::notify(const QStringList &keys, bool storeWide)
{
    // Copy the observers, then call them with no lock held: an observer may read or write the
    // store, or add and remove observers.
    std::vector<std::pair<QString, std::shared_ptr<KeyObserver>>> keyed;
    std::vector<std::shared_ptr<ChangeObserver>> all;
    {
        QMutexLocker locker(&m_observerLock);
        for (const auto &[id, entry] : m_keyObservers) {
            if (keys.contains(entry.first))
                keyed.push_back(entry);
        }
        if (storeWide) {
            for (const auto &[id, observer] : m_allObservers)
                all.push_back(observer);
        }
    }
    for (const QString &key : keys) {
        for (const auto &[observedKey, observer] : keyed) {
            if (observedKey == key)
                (*observer)(key);
        }
    }
    for (const auto &observer : all)
        (*observer)();
}

void UserDefaults::startWatching()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || m_domain.isEmpty())
        return;
    std::weak_ptr<std::atomic<UserDefaults *>> guard = m_self;
    auto create = [guard]() {
        auto self = guard.lock();
        UserDefaults *store = self ? self->load() : nullptr;
        if (!store)
            return;
        QDir().mkpath(store->m_directory);
        auto *watcher = new QFileSystemWatcher;
        watcher->addPath(store->m_directory);
        if (QFileInfo::exists(store->m_path))
            watcher->addPath(store->m_path);
        auto changed = [guard]() {
            auto self = guard.lock();
            if (UserDefaults *store = self ? self->load() : nullptr)
                store->onFileSystemChange();
        };
        QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, changed);
        QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, changed);
        store->m_watcher = watcher;
    };
    if (QThread::currentThread() == app->thread())
        create();
    else
        MainInbox::postToMain(create);
}

void UserDefaults::onFileSystemChange()
{
    // A replaced file is a new inode: watch it again so in-place edits are seen too.
    if (m_watcher && QFileInfo::exists(m_path) && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
    request(false);
}
