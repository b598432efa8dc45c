#include "FileCloudStore.h"

#include "DebugLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file larger than this is no settings file of ours; it is not read.
constexpr qint64 maximumFileSize = 8 * 1024 * 1024;
constexpr int maximumDepth = 64;

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

plist_t toPlist(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::LongLong:
        // The library keeps integers unsigned; a negative number travels as its two's
        // complement and is read back the same way.
        return plist_new_uint(quint64(value.toLongLong()));
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), quint64(bytes.size()));
    }
    case QMetaType::QDateTime:
        return plist_new_date(int32_t(referenceDate().secsTo(value.toDateTime())), 0);
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            if (plist_t node = toPlist(item))
                plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (plist_t node = toPlist(it.value()))
                plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// An invalid QVariant for node kinds the store has no place for; `ok` turns false for
// nesting deeper than any settings value needs.
QVariant fromPlist(plist_t node, int depth, bool *ok)
{
    if (depth > maximumDepth) {
        *ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return QVariant(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return QVariant(qint64(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return QVariant(number);
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString result = QString::fromUtf8(text ? text : "");
        std::free(text);
        return QVariant(result);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray result(bytes, qsizetype(length));
        std::free(bytes);
        return QVariant(result);
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        return QVariant(referenceDate().addSecs(seconds));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            const QVariant item = fromPlist(plist_array_get_item(node, i), depth + 1, ok);
            if (!*ok)
                return {};
            if (item.isValid())
                list.append(item);
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, iter, &key, &child);
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            std::free(key);
            if (!child)
                continue;
            const QVariant item = fromPlist(child, depth + 1, ok);
            if (!*ok) {
                std::free(iter);
                return {};
            }
            if (item.isValid())
                map.insert(name, item);
        }
        std::free(iter);
        return map;
    }
    default:
        return {};
    }
}

// The keys whose values differ between two dictionaries, in key order.
QStringList differingKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!CloudKeyValueStore::sameValue(it.value(), after.value(it.key())))
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    keys.sort();
    return keys;
}

// Holds an advisory lock on the folder while this store reads and replaces its file, so that a
// second writer on the same folder (this process or another) waits instead of interleaving.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder)
    {
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int m_fd = -1;
};

} // namespace

FileCloudStore::FileCloudStore(const QString &folder)
    : m_folder(QDir::cleanPath(folder))
    , m_path(QDir::cleanPath(folder) + QLatin1Char('/') + fileName())
    , m_self(std::make_shared<FileCloudStore *>(this))
{
    {
        QMutexLocker locker(&m_lock);
        // The first read is this store's starting point, not a change.
        m_folderId = identityOf(m_folder);
        if (m_folderId.exists) {
            m_fileId = identityOf(m_path);
            QVariantMap values;
            switch (readFile(&values)) {
            case ReadResult::Loaded:
                m_values = m_disk = values;
                break;
            case ReadResult::Missing:
                break;
            case ReadResult::Bad:
                m_diskBad = true;
                break;
            }
        }
    }

    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        startWatching();
    } else {
        std::weak_ptr<FileCloudStore *> weak = m_self;
        QMetaObject::invokeMethod(
            app,
            [weak] {
                if (auto self = weak.lock(); self && *self)
                    (*self)->startWatching();
            },
            Qt::QueuedConnection);
    }
}

FileCloudStore::~FileCloudStore()
{
    *m_self = nullptr;
    if (m_watcher) {
        QObject::disconnect(m_watcher, nullptr, nullptr, nullptr);
        if (QThread::currentThread() == m_watcher->thread())
            delete m_watcher;
        else
            m_watcher->deleteLater();
    }
}

QString FileCloudStore::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Trovel Nubi/CloudStore");
}

QString FileCloudStore::fileName()
{
    return QStringLiteral("com.quellar.trovel-nubi.plist");
}

FileCloudStore::Identity FileCloudStore::identityOf(const QString &path)
{
    Identity identity;
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0,
                STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return identity;
    identity.exists = true;
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = quint64(info.stx_ino);
    identity.size = qint64(info.stx_size);
    identity.mtimeNs = qint64(info.stx_mtime.tv_sec) * 1000000000 + info.stx_mtime.tv_nsec;
    if (info.stx_mask & STATX_BTIME)
        identity.birthNs = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

bool FileCloudStore::sameFolder(const Identity &a, const Identity &b)
{
    // A folder's own size and times change with its entries; only which folder it is counts.
    // A folder made anew may get the inode number of the one removed before it: its birth
    // time tells them apart where the file system keeps one.
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode
        && a.birthNs == b.birthNs;
}

FileCloudStore::ReadResult FileCloudStore::readFile(QVariantMap *values) const
{
    QFile file(m_path);
    if (!file.exists())
        return ReadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        TN_DEBUG(QStringLiteral("FileCloudStore: cannot read ") + m_path);
        return file.exists() ? ReadResult::Bad : ReadResult::Missing;
    }
    if (file.size() > maximumFileSize) {
        TN_DEBUG(QStringLiteral("FileCloudStore: file too large: ") + m_path);
        return ReadResult::Bad;
    }
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (bytes.isEmpty() || bytes.size() > maximumFileSize)
        return ReadResult::Bad;

    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return ReadResult::Bad;
    bool ok = true;
    QVariant content;
    if (plist_get_node_type(root) == PLIST_DICT)
        content = fromPlist(root, 0, &ok);
    plist_free(root);
    if (!ok || content.typeId() != QMetaType::QVariantMap) {
        TN_DEBUG(QStringLiteral("FileCloudStore: not a dictionary: ") + m_path);
        return ReadResult::Bad;
    }
    *values = content.toMap();
    return ReadResult::Loaded;
}

void FileCloudStore::keepBadFileAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = m_path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = m_path + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    if (QFile::rename(m_path, aside))
        TN_DEBUG(QStringLiteral("FileCloudStore: kept unreadable file as ") + aside);
}

bool FileCloudStore::writeFile(const QVariantMap &values)
{
    plist_t root = toPlist(QVariant(values));
    if (!root)
        return false;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml)
        return false;
    const QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);

    QSaveFile file(m_path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        TN_DEBUG(QStringLiteral("FileCloudStore: cannot write ") + m_path + QStringLiteral(": ")
                 + file.errorString());
        return false;
    }
    return true;
}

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
        const QStringList changed = differingKeys(m_values, fresh);
        m_values = fresh;
        m_disk = fresh;
        m_folderId = folderNow;
        m_fileId = fileNow;
        TN_DEBUG(QStringLiteral("FileCloudStore: account changed (%1)")
                     .arg(folderNow.exists ? QStringLiteral("folder present")
                                           : QStringLiteral("folder gone")));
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
        fresh.clear();
        break;
    case ReadResult::Loaded:
        break;
    }
    const bool firstArrival = !m_fileId.exists && fileNow.exists && m_disk.isEmpty();
    const QStringList changed = differingKeys(m_disk, fresh);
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
    return CloudStoreChange{firstArrival ? CloudChangeReason::InitialSyncChange
                                         : CloudChangeReason::ServerChange,
                            changed};
}

bool FileCloudStore::write(const QString &key, const QVariant &value)
{
    std::optional<CloudStoreChange> incoming;
    bool quotaViolation = false;
    {
        QMutexLocker locker(&m_lock);
        FolderLock folderLock(m_folder);
        // Take in what another writer left first, so its keys survive this write.
        incoming = refreshLocked();

        QVariantMap next = m_values;
        if (value.isValid())
            next.insert(key, value);
        else
            next.remove(key);
        if (!withinLimits(next)) {
            quotaViolation = true;
        } else if (!differingKeys(m_values, next).isEmpty()
                   || !differingKeys(m_disk, next).isEmpty()) {
            m_values = next;
            if (m_folderId.exists) {
                if (m_diskBad)
                    keepBadFileAside();
                if (writeFile(m_values)) {
                    m_disk = m_values;
                    m_fileId = identityOf(m_path);
                    m_diskBad = false;
                }
            }
        }
    }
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
    const QVariant stored = normalized(value);
    if (!stored.isValid()) {
        TN_DEBUG(QStringLiteral("FileCloudStore: value of ") + key
                 + QStringLiteral(" has no stored form"));
        return false;
    }
    return write(key, stored);
}

void FileCloudStore::remove(const QString &key)
{
    write(key, QVariant());
}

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

bool FileCloudStore::hasAccount() const
{
    return identityOf(m_folder).exists;
}

void FileCloudStore::startWatching()
{
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher;
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watcher,
                     [this](const QString &) { onFileSystemChange(); });
    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, m_watcher,
                     [this](const QString &) { onFileSystemChange(); });
    rearmWatcher();
}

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
    synchronize();
    rearmWatcher();
}
