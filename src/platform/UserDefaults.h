#pragma once

#include "ProcessWide.h"
#include "PropertyList.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QFileSystemWatcher;

// The user defaults: one property-list file per domain under $XDG_CONFIG_HOME/trovel-nubi/
// (<domain>.plist), holding a dictionary of typed values.
//
// Values are QVariants of exactly the stored types of PropertyList (bool, qint64, quint64 past
// qint64, double, QString, QByteArray, QDateTime in whole seconds, QVariantList, QVariantMap).
// set() stores the PropertyList::normalized() form (other integer types become qint64, float
// double, QStringList a list); a value without one is refused with a debug line. An invalid
// QVariant means "absent". Files are read and written as PropertyList describes (binary form,
// size and nesting caps).
//
// Safe from any thread, and the main thread never waits on the disk or another program here
// (except when the program quits, at most two seconds). set()/remove() change memory at once;
// the file is written once per burst of changes, 50 ms after the first on the main Scheduler (at
// once where there is no QCoreApplication), by a worker thread of the store's own. Writing takes
// an advisory lock on a lock file beside the file, reads the file again, takes in what another
// writer changed there (that writer wins for keys this store did not change since it last
// wrote), writes, and checks that the file it replaced is the one it read; if another program
// put a new file there meanwhile, that file's changes are taken in and written too. So no
// writer's keys are lost, locking or not. A lock another program holds is never waited on: the
// worker tries again shortly (on the Scheduler), as long as it takes. flush() and synchronize()
// ask the worker and wait for it; flushAll() runs when the application quits and gives every
// store at most two seconds together, then says in the debug log what could not be written.
//
// Observation: the observers of a key run synchronously on the writing thread, after the value
// is stored and before set()/remove() returns, with no lock of the store held (an observer may
// read or write the store). Then the store-wide observers run. Both also run for the keys
// another store or process changed, when the worker takes the file in (on a file-system watcher,
// on synchronize(), and when writing): on the main thread, in one queued call (or, where there
// is no QCoreApplication, on the thread of the flush() or synchronize() that waited for it).
// Whether the file changed is told by its content, compared with what the store last read or
// wrote. A write that changes nothing leaves the file alone but is still reported.
//
// A file that cannot be read, is no property list, or whose top level is no dictionary gives a
// debug line and is kept beside under a new name ("<file>.bad-<time>"), never overwritten, but
// only once its writer is done with it: while another program holds the lock, has the file
// open for writing, or keeps changing it, it is looked at again later, however long that takes
// (a file that then parses is taken in). A folder, named pipe, socket or device in its place is
// set aside at once and never waited on. The temporary files a writer killed while writing left
// beside the file ("<file>.tmp-<pid>-XXXXXX") are removed when the store is made once their
// writer's process is gone, lock or no lock; those named the earlier way ("<file>.XXXXXX"),
// which do not tell their writer, under the lock once a minute old.
// Neither such a file nor a moment without any file ever empties memory: the store writes what
// it holds back. A domain without a file reads as empty; nothing is created until the first
// write.
//
// The standard store, the one of the application's own domain, is made and installed by the
// program's assembly (on defaultDirectory()); a test installs its own through a Scope. Until one
// is installed, standard() is none(), which reads as empty and keeps nothing.
class UserDefaults : public ProcessWide<UserDefaults>
{
public:
    using ObserverId = quint64;
    using KeyObserver = std::function<void(const QString &key)>;
    using ChangeObserver = std::function<void()>;

    // The installed store of the application's own domain, "com.quellar.trovel-nubi".
    static UserDefaults &standard() { return current(); }
    static QString standardDomain();
    // The store that stands in while none is installed: nothing is read, kept or written.
    static UserDefaults &none();

    // The store of another domain (for example another application's preferences) in the
    // standard store's folder: one per domain, made on first use and kept as long as the
    // standard store. The application's own domain gives the standard store; none() has no
    // other domains (nullptr).
    static std::shared_ptr<UserDefaults> forDomain(const QString &domain);

    // A store on `domain` inside `directory` (two instances on one folder are allowed).
    UserDefaults(const QString &domain, const QString &directory);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The folder the stores live in: $XDG_CONFIG_HOME/trovel-nubi (~/.config/trovel-nubi).
    static QString defaultDirectory();

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; }

    QVariant object(const QString &key) const;
    // The same, with a number that changes whenever any value of the store may have changed and
    // that no other store hands out: what was derived from a value stays good while it is equal.
    QVariant object(const QString &key, quint64 *version) const;
    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QVariantMap dictionary() const;

    // Re-reads the file now when it changed on disk and waits for it, at most ten seconds (the
    // watcher has this done by itself; this is for callers without an event loop). Reports
    // changes like the watcher.
    void synchronize();
    // Writes the changes not yet written, now (they are written by themselves shortly after),
    // waiting for the worker at most `limitSeconds`. True when nothing is left unwritten.
    bool flush(double limitSeconds = 10);
    // flush() for every store alive, all within two seconds; runs by itself when the application
    // quits. What could not be written is said in the debug log.
    static void flushAll();
    // Waits until the worker has done what it was asked so far, or `limitSeconds` pass: true
    // when it is done. Work waiting on another program (its lock, a file it is writing) is not
    // done; work that failed (a full disk) is, and is tried again later by itself.
    bool waitUntilIdle(double limitSeconds);

    // Why the last write failed (no space left, a read-only folder, ...): empty while changes
    // can be saved. Changes that cannot be saved stay in memory, and are tried again every few
    // seconds until they are written.
    QString saveProblem() const;
    // `observer` runs, like the store-wide observers, when saving starts failing or works again
    // (not at every failed write).
    ObserverId observeSaving(ChangeObserver observer);

    ObserverId observe(const QString &key, KeyObserver observer);
    ObserverId observeAll(ChangeObserver observer);
    void removeObserver(ObserverId id);

    // Writes what is pending and stops following the file, with the stores of other domains it
    // made: for a store taken out of use that other threads may still read until it is destroyed.
    // It still answers; changes made later are written by flush() or when it is destroyed.
    void close();

private:
    struct Inert
    { };
    explicit UserDefaults(Inert);

    // What a step of the worker came to: done; failed (tried again in a few seconds); or waiting
    // on another program (its lock, a file it is writing: tried again shortly).
    enum class Step { Done, Failed, Waiting };
    struct Worker;

    // The file as PropertyList::readFile() reads it, but not decoded when its bytes are the ones
    // last read or written (Loaded without values). Never waits. Call with m_ioLock held.
    PropertyList::FileContent readFile() const;
    // Whether a bad `content` is final: its writer is done with it (no other process has the
    // file open for writing, holds the lock when `lockHeldHere` is false, or changed it lately).
    // Call with m_ioLock held.
    bool isSettled(const PropertyList::FileContent &content, bool lockHeldHere);
    // The worker's steps: take the file in; write what is pending. Call with m_ioLock held.
    Step synchronizeStep();
    Step flushStep();
    // Reads, takes in and writes the file, holding `lock`. Adds the keys whose value changed in
    // memory to `changed`; `savingChanged` tells that saving failed or worked again.
    Step writeFile(const PropertyList::FileLock &lock, QStringList *changed, bool *savingChanged);
    void request(bool write);
    void workerLoop();
    void stopWorker();
    // Hands what the worker found (changed keys, saving failing or working again) to the
    // observers: deliver() on the calling thread, deliverLater() in one queued call to the main
    // thread.
    void queueNotices(const QStringList &keys, bool savingChanged);
    void deliver();
    void deliverLater();
    bool hasUnsaved() const;
    // flush() without telling the observers (a store being closed or destroyed).
    bool writeNow(double limitSeconds);
    // Says in the debug log which changes could not be written, and why, after flush() gave up.
    void logUnsaved(const QString &when) const;
    // Sets saveProblem(); true when saving failed or works again. Call with m_lock held.
    bool setSaveProblem(const QString &problem);
    void notifySaving();
    void removeLeftTemporaryFiles();
    // Takes in the file's content; call with m_ioLock held. Returns the keys whose value changed
    // in memory; `needsWrite` tells that memory holds what the file lacks.
    QStringList takeIn(PropertyList::FileContent &content, bool *needsWrite);
    QString lockPath() const;
    // Whether `bytes` are a file another store wrote from its memory after it found no usable
    // file (the lock file's note says so): such a file lacks the keys that store never saw.
    bool isRebuiltFile(const QByteArray &bytes) const;
    void keepBadFileAside(const QString &why);
    void scheduleFlush(double delaySeconds);
    void scheduleRetry(double delaySeconds);
    void notify(const QStringList &keys, bool storeWide);
    void startWatching();
    void stopWatching();
    void onFileSystemChange();

    const QString m_domain;
    const QString m_directory;
    const QString m_path;

    QMutex m_ioLock;       // serialises reading/writing the file within this process
    mutable QMutex m_lock; // guards the members up to m_version
    QVariantMap m_values;
    QVariantMap m_disk;                    // what the file held when last read or written (empty: no usable file)
    QSet<QString> m_dirty;                 // keys changed here since the last write
    std::optional<QByteArray> m_lastBytes; // the file as last read or written; absent: no file
    bool m_writeBlocked = false;           // the domain is no file name
    bool m_flushScheduled = false;
    QString m_saveProblem;               // why the last write failed; empty when it worked
    QString m_waitingOn;                 // what the worker waits for (another program's lock, ...); empty: nothing
    mutable QString m_unsavedSaid;       // the unsaved keys logUnsaved() last named
    QStringList m_noticeKeys;            // changed keys the observers have not been told yet
    bool m_noticeSaving = false;         // saving failed or works again, not told yet
    std::optional<QByteArray> m_badSeen; // a bad file as the worker last saw it, waiting to settle
    qint64 m_badSinceMs = 0;             // since when it has not changed (steady clock)
    quint64 m_version;                   // see object(key, version); a new one at every change of m_values

    mutable QMutex m_observerLock;
    ObserverId m_nextObserver = 1;
    std::map<ObserverId, std::pair<QString, std::shared_ptr<KeyObserver>>> m_keyObservers;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_allObservers;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_savingObservers;

    const bool m_inert = false; // none(): keeps nothing

    QMutex m_otherDomainsLock;
    std::map<QString, std::shared_ptr<UserDefaults>> m_otherDomains; // made by forDomain()

    std::unique_ptr<Worker> m_worker;

    QFileSystemWatcher *m_watcher = nullptr;
    std::shared_ptr<std::atomic<UserDefaults *>> m_self; // cleared when watching stops; guards callbacks
};
