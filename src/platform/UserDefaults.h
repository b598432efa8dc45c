#pragma once

#include <QMutex>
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
// Values are QVariants of exactly these types, kept apart as a property list keeps them:
//   bool (boolean), qint64 (integer), double (real), QString (string), QByteArray (data),
//   QDateTime (date, UTC, whole seconds), QVariantList (array), QVariantMap (dictionary).
// set() stores the PropertyList::normalized() form (other integer types become qint64, float
// double, QStringList a list); a value without one is refused with a debug line. An invalid
// QVariant means "absent". Files are read and written as PropertyList describes (size and
// nesting caps).
//
// Safe from any thread. Every set()/remove() writes the whole file atomically (temporary file,
// then rename) under an advisory lock on a lock file beside it, so two stores on one file
// (in this process or another) never lose each other's keys: before writing, a store that sees
// the file changed since it last read it reloads it first.
//
// Observation: the observers of a key run synchronously on the writing thread, after the value
// is stored and before set()/remove() returns, with no lock of the store held (an observer may
// read or write the store). Then the store-wide observers run. Both also run when another
// store or process replaces the file: the change is noticed through a file-system watcher on the
// main thread (when a QCoreApplication exists as the store is made), the file is reloaded, and
// the observers of every key whose value changed run there (the store-wide observers once).
// Whether the file changed is told by its content, compared with what the store last read or
// wrote. A write that changes nothing leaves the file alone but is still reported.
//
// A file that cannot be read, is no property list, or whose top level is no dictionary gives a
// debug line, empty settings, and is kept beside under a new name ("<file>.bad-<time>"), never
// overwritten. A domain without a file reads as empty; nothing is created until the first write.
class UserDefaults
{
public:
    using ObserverId = quint64;
    using KeyObserver = std::function<void(const QString &key)>;
    using ChangeObserver = std::function<void()>;

    // The application's own domain, "com.quellar.trovel-nubi", created on first use.
    static UserDefaults &standard();
    static QString standardDomain();

    // The store of another domain (for example another application's preferences), one per
    // domain and directory, kept like the standard store until resetStandardForTesting(). The
    // application's own domain gives the standard store.
    static std::shared_ptr<UserDefaults> forDomain(const QString &domain);

    // A store on `domain` inside `directory` (tests; two instances on one folder are allowed).
    UserDefaults(const QString &domain, const QString &directory);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The folder the stores live in: $XDG_CONFIG_HOME/trovel-nubi (~/.config/trovel-nubi).
    static QString defaultDirectory();

    QString domain() const { return m_domain; }
    QString filePath() const { return m_path; }

    QVariant object(const QString &key) const;
    void set(const QString &key, const QVariant &value);
    void remove(const QString &key);
    QVariantMap dictionary() const;

    // Re-reads the file now when it changed on disk (the watcher does this by itself on the main
    // thread; this is for callers without an event loop). Reports changes like the watcher.
    void synchronize();

    ObserverId observe(const QString &key, KeyObserver observer);
    ObserverId observeAll(ChangeObserver observer);
    void removeObserver(ObserverId id);

    // Drops the cached standard store so that the next standard() reads the current
    // XDG_CONFIG_HOME. The old store is kept alive (never freed) so references stay valid.
    static void resetStandardForTesting();

private:
    void keepBadFileAside(const QString &why);
    // Reloads when the file differs from what this store last saw; returns the changed keys.
    QStringList reloadIfChanged(bool *reloaded);
    // The bytes written, or absent when writing failed. The folder must exist.
    std::optional<QByteArray> writeFile(const QVariantMap &values);
    void write(const QString &key, const QVariant &value);
    void notify(const QStringList &keys, bool storeWide);
    void startWatching();
    void stopWatching();
    void onFileSystemChange();

    const QString m_domain;
    const QString m_directory;
    const QString m_path;

    QMutex m_ioLock; // serialises reading/writing the file within this process
    mutable QMutex m_lock; // guards m_values, m_lastBytes, m_writeBlocked
    QVariantMap m_values;
    std::optional<QByteArray> m_lastBytes; // the file as last read or written; absent: no file
    bool m_writeBlocked = false;

    mutable QMutex m_observerLock;
    ObserverId m_nextObserver = 1;
    std::map<ObserverId, std::pair<QString, std::shared_ptr<KeyObserver>>> m_keyObservers;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_allObservers;

    QFileSystemWatcher *m_watcher = nullptr;
    std::shared_ptr<std::atomic<UserDefaults *>> m_self; // cleared when watching stops; guards callbacks
};
