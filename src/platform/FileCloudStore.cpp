/*
 * Keeps a key-value store in memory, mirrored to one property-list file in a folder that an
 * outside sync tool may rewrite, replace, or remove together with the folder. m_values is what
 * callers see, m_disk is what the file held when this store last read or wrote it, and the folder
 * and file identities let a refresh notice outside changes without parsing the file. A write takes
 * the store mutex and a folder lock, folds in outside changes through refreshLocked(), and then
 * writes through writeLocked(), which merges any keys another writer put in the file meanwhile.
 * Change notices are sent only after the mutex is released. A QFileSystemWatcher owned by the main
 * thread calls synchronize() on file-system events and then re-arms itself, because watched paths
 * may vanish and come back.
 */
#include "FileCloudStore.h"

#include "DebugLog.h"
#include "MainInbox.h"
#include "PropertyList.h"
#include "XdgDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

// m_self holds this store's address in a shared pointer; posted callbacks keep only a weak pointer
// to it, and the destructor sets the address to null, so a late callback can tell the store is
// gone.
FileCloudStore::FileCloudStore(const QString &folder)
    : m_folder(QDir::cleanPath(folder))
    , m_path(QDir::cleanPath(folder) + QLatin1Char('/') + fileName())
    , m_self(std::make_shared<FileCloudStore *>(this))
{
    {
        QMutexLocker locker(&m_lock);
        // The first read is this store's starting point, not a change.
        m_folderId = identityOf(m_folder);
        // Without the folder, m_fileId stays non-existent, so a file that appears later is seen as
        // a first arrival.
        if (m_folderId.exists) {
            m_fileId = identityOf(m_path);
            QVariantMap values;
            switch (readFile(&values)) {
            case ReadResult::Loaded: m_values = m_disk = values; break;
            case ReadResult::Missing: break;
            // A bad file leaves memory empty and marks the disk bad, so the next write first moves
            // that file aside.
            case ReadResult::Bad: m_diskBad = true; break;
            }
        }
    }

    QCoreApplication *app = QCoreApplication::instance();
    // Without an application there is no event loop and no watcher; outside changes then show up
    // only through write() or synchronize().
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        startWatching();
    } else {
        std::weak_ptr<FileCloudStore *> weak = m_self;
        // The watcher is made on the main thread, so the main event loop delivers its signals; if
        // the store is destroyed first, the posted call finds a null address and does nothing.
        MainInbox::postToMain([weak] {
            if (auto self = weak.lock(); self && *self)
                (*self)->startWatching();
        });
    }
}

FileCloudStore::~FileCloudStore()
{
    *m_self = nullptr;
    if (m_watcher) {
        // Disconnecting first means no signal still in flight can reach the lambdas that capture
        // this; a QObject may only be deleted directly on its own thread, hence deleteLater()
        // elsewhere.
        QObject::disconnect(m_watcher, nullptr, nullptr, nullptr);
        if (QThread::currentThread() == m_watcher->thread())
            delete m_watcher;
        else
            m_watcher->deleteLater();
    }
}

QString FileCloudStore::defaultFolder()
{
    return XdgDirectories::dataHome() + QStringLiteral("/Trovel Nubi/CloudStore");
}

QString FileCloudStore::fileName() { return QStringLiteral("com.quellar.trovel-nubi.plist"); }

FileCloudStore::Identity FileCloudStore::identityOf(const QString &path)
{
    Identity identity;
    struct statx info
    { };
    // Flags 0 follow symbolic links. On failure the identity keeps exists false and its default
    // fields.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return identity;
    identity.exists = true;
    // Major in the high 32 bits, minor in the low: major 8, minor 1 gives 0x800000001.
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = quint64(info.stx_ino);
    identity.size = qint64(info.stx_size);
    identity.mtimeNs = qint64(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
    // Without a birth time, birthNs keeps its default, so two such identities match on that field.
    if (info.stx_mask & STATX_BTIME)
        identity.birthNs = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

bool FileCloudStore::sameFolder(const Identity &a, const Identity &b)
{
    // A folder's own size and times change with its entries; only which folder it is counts.
    // A folder made anew may get the inode number of the one removed before it: its birth
    // time tells them apart where the file system keeps one.
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.birthNs == b.birthNs;
}

FileCloudStore::ReadResult FileCloudStore::readFile(QVariantMap *values) const
{
    // A file the sync tool is still writing in place is waited for before it is called bad.
    PropertyList::FileContent content = PropertyList::readFileSettled(m_path);
    switch (content.status) {
    case PropertyList::Status::Loaded: *values = std::move(content.values); return ReadResult::Loaded;
    case PropertyList::Status::Missing: return ReadResult::Missing;
    case PropertyList::Status::Bad: break;
    }
    TN_DEBUG(QStringLiteral("FileCloudStore: the file %1 %2").arg(m_path, content.problem));
    return ReadResult::Bad;
}

void FileCloudStore::keepBadFileAside()
{
    if (const std::optional<QString> aside = PropertyList::keepAside(m_path))
        TN_DEBUG(QStringLiteral("FileCloudStore: kept unreadable file as ") + *aside);
}

// Returns the map held by the file this write replaced, for the caller to merge. It returns
// nothing when encoding or the exchange fails. It returns a copy of m_disk when nothing is known
// of the replaced file or none of its bytes are reported, or when the replaced file could not be
// parsed, so no key looks foreign. Otherwise it returns the replaced file's own values.
std::optional<QVariantMap> FileCloudStore::writeFile(const QVariantMap &values)
{
    const std::optional<QByteArray> bytes = PropertyList::encode(values);
    QString error = QStringLiteral("no property list");
    PropertyList::Replaced replaced;
    if (!bytes || !PropertyList::exchangeFile(m_path, *bytes, &replaced, &error)) {
        TN_DEBUG(QStringLiteral("FileCloudStore: cannot write ") + m_path + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    if (!replaced.known || !replaced.bytes)
        return QVariantMap(m_disk);
    if (replaced.values)
        return replaced.values;
    TN_DEBUG(QStringLiteral("FileCloudStore: replaced a file that %1; it is kept as %2")
                 .arg(replaced.problem, replaced.keptAs));
    return QVariantMap(m_disk);
}

// Each round writes m_values, then compares the replaced file with the m_disk it was meant to be.
// Keys that differ there came from another writer, except `key` and those memory already matches;
// they are taken into m_values and added to *incoming, and the loop writes again. Example: m_disk
// {a:1}, replaced {a:1,b:2}, key a: b is taken in and reported, and round two writes both. After
// five rounds it returns true even if foreign keys still arrive.
bool FileCloudStore::writeLocked(const QString &key, std::optional<CloudStoreChange> *incoming)
{
    // The unreadable file's bytes are kept before this write replaces it.
    if (m_diskBad)
        keepBadFileAside();
    // A few rounds at most: each takes in a file that the sync tool put in place after this
    // store last read it, and writes again.
    for (int round = 0; round < 5; ++round) {
        const std::optional<QVariantMap> replaced = writeFile(m_values);
        if (!replaced)
            return false;
        // Copied before m_disk is overwritten, since it is the baseline for spotting the other
        // writer's keys.
        const QVariantMap base = m_disk;
        m_disk = m_values;
        m_fileId = identityOf(m_path);
        m_diskBad = false;
        QStringList theirs;
        for (const QString &changed : PropertyList::differingKeys(base, *replaced)) {
            // The key being written keeps this store's value even if the other writer changed it
            // too.
            if (changed == key)
                continue;
            const QVariant value = replaced->value(changed);
            if (PropertyList::sameValue(m_values.value(changed), value))
                continue;
            if (value.isValid())
                m_values.insert(changed, value);
            else
                m_values.remove(changed);
            theirs.append(changed);
        }
        if (theirs.isEmpty())
            return true;
        // No change from the refresh yet: the merged keys are reported as a server change.
        if (!*incoming)
            *incoming = CloudStoreChange{CloudChangeReason::ServerChange, {}};
        (*incoming)->changedKeys += theirs;
        (*incoming)->changedKeys.removeDuplicates();
    }
    return true;
}

// A folder that is a different one, or that appeared or vanished, counts as an account change:
// memory is replaced by whatever the new folder's file holds, or emptied. An unchanged file
// identity costs no read. Otherwise only keys that differ between m_disk and the fresh file are
// applied, so keys changed in memory but not yet on disk survive.
std::optional<CloudStoreChange> FileCloudStore::refreshLocked()
{
    const Identity folderNow = identityOf(m_folder);
    if (!sameFolder(folderNow, m_folderId)) {
        QVariantMap fresh;
        Identity fileNow;
        m_diskBad = false;
        if (folderNow.exists) {
            fileNow = identityOf(m_path);
            if (readFile(&fresh) == ReadResult::Bad) {
                fresh.clear();
                m_diskBad = true;
            }
        }
        // Compared with m_values, not m_disk, because memory is replaced wholesale and callers
        // must hear of every key that changed for them.
        const QStringList changed = PropertyList::differingKeys(m_values, fresh);
        m_values = fresh;
        m_disk = fresh;
        m_folderId = folderNow;
        m_fileId = fileNow;
        TN_DEBUG(QStringLiteral("FileCloudStore: account changed (%1)")
                     .arg(folderNow.exists ? QStringLiteral("folder present") : QStringLiteral("folder gone")));
        return CloudStoreChange{CloudChangeReason::AccountChange, changed};
    }
    if (!folderNow.exists)
        return std::nullopt;

    const Identity fileNow = identityOf(m_path);
    if (fileNow == m_fileId)
        return std::nullopt;

    QVariantMap fresh;
    switch (readFile(&fresh)) {
    case ReadResult::Bad:
        // Perhaps half-written by the sync tool: keep what we have and look again next time.
        m_diskBad = true;
        m_fileId = fileNow;
        return std::nullopt;
    case ReadResult::Missing:
        // A moment without the file (a sync tool replacing it in two steps) is no removal of
        // every key: memory stays, and the next write puts it all back.
        m_disk.clear();
        m_fileId = fileNow;
        m_diskBad = false;
        return std::nullopt;
    case ReadResult::Loaded: break;
    }
    // For example, the store started with the folder but no file, and the sync tool then delivered
    // one: reported as the initial sync, not a server change.
    const bool firstArrival = !m_fileId.exists && fileNow.exists && m_disk.isEmpty();
    const QStringList changed = PropertyList::differingKeys(m_disk, fresh);
    for (const QString &key : changed) {
        if (fresh.contains(key))
            m_values.insert(key, fresh.value(key));
        else
            m_values.remove(key);
    }
    m_disk = fresh;
    m_fileId = fileNow;
    m_diskBad = false;
    if (changed.isEmpty())
        return std::nullopt;
    return CloudStoreChange{firstArrival ? CloudChangeReason::InitialSyncChange : CloudChangeReason::ServerChange,
                            changed};
}

bool FileCloudStore::write(const QString &key, const QVariant &value)
{
    std::optional<CloudStoreChange> incoming;
    bool quotaViolation = false;
    {
        QMutexLocker locker(&m_lock);
        // The folder lock is held over refresh, merge and write, so other holders of that lock
        // cannot interleave with this read-modify-write.
        PropertyList::FileLock folderLock(m_folder, PropertyList::FileLock::Target::Folder);
        // Take in what another writer left first, so its keys survive this write.
        incoming = refreshLocked();

        QVariantMap next = m_values;
        if (value.isValid())
            next.insert(key, value);
        else
            next.remove(key);
        // A refused map changes nothing in memory or on disk.
        if (!withinLimits(next)) {
            quotaViolation = true;
        } else if (!PropertyList::differingKeys(m_values, next).isEmpty()
                   || !PropertyList::differingKeys(m_disk, next).isEmpty()) {
            m_values = next;
            // With no folder, only memory changes; when a folder appears, the account change
            // replaces memory with that folder's contents.
            if (m_folderId.exists)
                writeLocked(key, &incoming);
        }
    }
    // Sent after the mutex is released, so handlers can call back into the store without blocking
    // on m_lock.
    if (incoming)
        notifyExternalChange(*incoming);
    if (quotaViolation) {
        TN_DEBUG(QStringLiteral("FileCloudStore: value of ") + key
                 + QStringLiteral(" refused, past the store's limits"));
        notifyExternalChange({CloudChangeReason::QuotaViolationChange, {}});
    }
    return !quotaViolation;
}

QVariant FileCloudStore::object(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(key);
}

bool FileCloudStore::set(const QString &key, const QVariant &value)
{
    // A value that normalized() cannot turn into a stored form is refused before any locking or
    // file work.
    const QVariant stored = normalized(value);
    if (!stored.isValid()) {
        TN_DEBUG(QStringLiteral("FileCloudStore: value of ") + key + QStringLiteral(" has no stored form"));
        return false;
    }
    return write(key, stored);
}

// An invalid QVariant tells write() to remove the key.
void FileCloudStore::remove(const QString &key) { write(key, QVariant()); }

QVariantMap FileCloudStore::dictionary() const
{
    QMutexLocker locker(&m_lock);
    return m_values;
}

bool FileCloudStore::synchronize()
{
    std::optional<CloudStoreChange> incoming;
    bool signedIn = false;
    {
        QMutexLocker locker(&m_lock);
        incoming = refreshLocked();
        signedIn = m_folderId.exists;
    }
    if (incoming)
        notifyExternalChange(*incoming);
    return signedIn;
}

// Reads no member state but m_folder, which is fixed at construction, so no lock is taken.
bool FileCloudStore::hasAccount() const { return identityOf(m_folder).exists; }

void FileCloudStore::startWatching()
{
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher;
    // The watcher is the connection context, so these connections end when it is deleted.
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watcher,
                     [this](const QString &) { onFileSystemChange(); });
    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, m_watcher,
                     [this](const QString &) { onFileSystemChange(); });
    rearmWatcher();
}

// Only the difference from the current watch set is applied, so paths that stay wanted keep their
// existing watch.
void FileCloudStore::rearmWatcher()
{
    if (!m_watcher)
        return;
    // Watch the file (rewritten in place), the folder (a file renamed into it) and the nearest
    // existing folder above it (the folder itself appearing, vanishing or being replaced).
    QStringList wanted;
    if (QFileInfo::exists(m_path))
        wanted << m_path;
    QString dir = m_folder;
    if (QFileInfo(dir).isDir())
        wanted << dir;
    // Climbs until an existing folder is found or path() returns the same path, at the root. For a
    // missing /a/b/c whose /a/b is also missing, /a is watched.
    for (QString parent = QFileInfo(dir).path(); !parent.isEmpty(); parent = QFileInfo(parent).path()) {
        if (QFileInfo(parent).isDir()) {
            wanted << parent;
            break;
        }
        if (parent == QFileInfo(parent).path())
            break;
    }
    const QStringList current = m_watcher->files() + m_watcher->directories();
    QStringList stale;
    for (const QString &path : current) {
        if (!wanted.contains(path))
            stale << path;
    }
    if (!stale.isEmpty())
        m_watcher->removePaths(stale);
    QStringList fresh;
    for (const QString &path : wanted) {
        if (!current.contains(path))
            fresh << path;
    }
    if (!fresh.isEmpty())
        m_watcher->addPaths(fresh);
}

void FileCloudStore::onFileSystemChange()
{
    // Re-armed after the refresh, because a file replaced by rename drops out of the watcher and
    // must be added again under its path.
    synchronize();
    rearmWatcher();
}
