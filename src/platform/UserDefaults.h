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
// Safe from any thread. set()/remove() change memory at once; the file is written once per
// burst of changes, 50 ms after the first on the main Scheduler (at once where there is no
// QCoreApplication), and synchronously by flush(), flushAll(), on the application's quit and
// when the store is destroyed. Writing takes an advisory lock on a lock file beside the file,
// reads the file again, takes in what another writer changed there (that writer wins for keys
// this store did not change since it last wrote), writes, and checks that the file it replaced
// is the one it read; if another program put a new file there meanwhile, that file's changes
// are taken in and written too. So no writer's keys are lost, locking or not.
//
// Observation: the observers of a key run synchronously on the writing thread, after the value
// is stored and before set()/remove() returns, with no lock of the store held (an observer may
// read or write the store). Then the store-wide observers run. Both also run for the keys
// another store or process changed, when this store takes the file in: on a file-system watcher
// on the main thread (when a QCoreApplication exists as the store is made), on synchronize(),
// and when writing. Whether the file changed is told by its content, compared with what the
// store last read or wrote. A write that changes nothing leaves the file alone but is still
// reported.
//
// A file that cannot be read, is no property list, or whose top level is no dictionary (once it
// has stopped changing: it may be half-written by another program) gives a debug line and is
// kept beside under a new name ("<file>.bad-<time>"), never overwritten; so is a folder, named
// pipe, socket or device in its place, which is never waited on. The temporary files a writer
// killed while writing left beside the file ("<file>.XXXXXX") are removed when the store is
// made, under the lock, once a minute old. Neither such a file nor
// a moment without any file ever empties memory: the store writes what it holds back. A domain
// without a file reads as empty; nothing is created until the first write.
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

    // Re-reads the file now when it changed on disk (the watcher does this by itself on the main
    // thread; this is for callers without an event loop). Reports changes like the watcher.
    void synchronize();
    // Writes the changes not yet written, now (they are written by themselves shortly after).
    void flush();
    // flush() for every store alive; runs by itself when the application quits.
    static void flushAll();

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

    // The file as readFileSettled() reads it, but not decoded when its bytes are the ones last
    // read or written (Loaded without values). Call with m_ioLock held.
    PropertyList::FileContent readFile() const;
    // Takes the lock, reads, takes in and writes the file; call with m_ioLock held. Returns the
    // keys whose value changed in memory; `savingChanged` tells that saving failed or worked
    // again.
    QStringList writeFile(bool *savingChanged);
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
    QString m_saveProblem; // why the last write failed; empty when it worked
    quint64 m_version;     // see object(key, version); a new one at every change of m_values

    mutable QMutex m_observerLock;
    ObserverId m_nextObserver = 1;
    std::map<ObserverId, std::pair<QString, std::shared_ptr<KeyObserver>>> m_keyObservers;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_allObservers;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_savingObservers;

    const bool m_inert = false; // none(): keeps nothing

    QMutex m_otherDomainsLock;
    std::map<QString, std::shared_ptr<UserDefaults>> m_otherDomains; // made by forDomain()

    QFileSystemWatcher *m_watcher = nullptr;
    std::shared_ptr<std::atomic<UserDefaults *>> m_self; // cleared when watching stops; guards callbacks
};
