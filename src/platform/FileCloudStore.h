#pragma once

#include "CloudKeyValueStore.h"

#include <optional>

class QFileSystemWatcher;

// The shared store on Linux: one property-list file (a dictionary) in a folder that the user's
// file-synchronisation tool carries between machines, by default
// $XDG_DATA_HOME/Trovel Nubi/CloudStore/. The folder may be a symbolic link into the tool's
// own folder.
//
// Account: signed in while the folder exists; the store never creates it. Without it values
// stay in memory. When the folder appears, vanishes or is replaced by another one, the store
// takes the values of the new folder's file (none when there is none) and reports an account
// change with every key whose value differs.
//
// Writes replace the whole file atomically (temporary file swapped in) while holding an advisory
// lock on the folder, after first taking in what another writer put there, and take in the
// changes of a file that the sync tool put in place meanwhile, so neither two stores on one
// folder (in one process or two) nor the sync tool drop each other's keys. A moment without the
// file is no removal of every key: memory stays and is written back with the next write.
//
// A change of the file that this store did not make (the sync tool brought another machine's
// version) is noticed by a file-system watcher on the main thread, or by synchronize(), and is
// diffed against what this store last read or wrote: the keys that differ are reported as a
// server change (an initial sync change when the file appears for the first time). A file that
// cannot be read or is no dictionary (or is past PropertyList's size and nesting caps) is ignored
// until it is valid again; before this store overwrites it, it is kept beside under a new name
// ("<file>.bad-<time>").
//
// Create and destroy it on the main thread (or before the application object exists); all other
// operations are safe from any thread.
class FileCloudStore final : public CloudKeyValueStore
{
public:
    explicit FileCloudStore(const QString &folder);
    ~FileCloudStore() override;
    FileCloudStore(const FileCloudStore &) = delete;
    FileCloudStore &operator=(const FileCloudStore &) = delete;

    // $XDG_DATA_HOME/Trovel Nubi/CloudStore
    static QString defaultFolder();
    static QString fileName();

    QString folder() const { return m_folder; }
    QString filePath() const { return m_path; }

    QVariant object(const QString &key) const override;
    bool set(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    QVariantMap dictionary() const override;
    bool synchronize() override;
    bool hasAccount() const override;

private:
    struct Identity
    {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0;
        qint64 birthNs = 0; // 0 where the file system does not tell
        bool operator==(const Identity &) const = default;
    };
    enum class ReadResult { Loaded, Missing, Bad };

    static Identity identityOf(const QString &path);
    static bool sameFolder(const Identity &a, const Identity &b);
    ReadResult readFile(QVariantMap *values) const;
    // Writes `values`; what the file replaced held (what this store last read when it cannot
    // tell), or absent when writing failed.
    std::optional<QVariantMap> writeFile(const QVariantMap &values);
    // Writes m_values, taking in what the sync tool put in place meanwhile (reported through
    // `incoming`; `key`, being written, keeps this store's value). Call with m_lock held.
    bool writeLocked(const QString &key, std::optional<CloudStoreChange> *incoming);
    void keepBadFileAside();
    // Compares folder and file with what this store last saw and takes in their values.
    // Call with m_lock held; the caller reports the result once the lock is released.
    std::optional<CloudStoreChange> refreshLocked();
    bool write(const QString &key, const QVariant &value);
    void startWatching();
    void rearmWatcher();
    void onFileSystemChange();

    const QString m_folder;
    const QString m_path;

    mutable QMutex m_lock; // guards everything below except the watcher
    QVariantMap m_values;  // what this process sees
    QVariantMap m_disk;    // what the file held when this store last read or wrote it
    Identity m_folderId;
    Identity m_fileId;
    bool m_diskBad = false;

    QFileSystemWatcher *m_watcher = nullptr;  // main thread only
    std::shared_ptr<FileCloudStore *> m_self; // cleared on destruction; guards queued calls
};
