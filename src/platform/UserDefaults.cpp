#include "UserDefaults.h"

#include "DebugLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

const QString applicationDomain = QStringLiteral("com.quellar.trovel-nubi");
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;
constexpr int maximumDepth = 256;

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// --- QVariant <-> plist

plist_t toPlist(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::LongLong:
        return plist_new_uint(quint64(value.toLongLong()));
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), quint64(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 seconds = referenceDate().secsTo(value.toDateTime());
        return plist_new_date(int32_t(seconds), 0);
    }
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

// Converts one node; an invalid QVariant for node kinds that have no place in the store (UIDs).
// `ok` turns false when the nesting is deeper than any settings file needs.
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
        QString result = QString::fromUtf8(text ? text : "");
        std::free(text);
        return QVariant(result);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray result(bytes, qsizetype(length));
        std::free(bytes);
        return QVariant(result);
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        return QVariant(referenceDate().addSecs(seconds).addMSecs(micro / 1000));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            QVariant item = fromPlist(plist_array_get_item(node, i), depth + 1, ok);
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
            QVariant item = fromPlist(child, depth + 1, ok);
            if (!*ok)
                break;
            if (item.isValid())
                map.insert(name, item);
        }
        std::free(iter);
        if (!*ok)
            return {};
        return map;
    }
    default:
        return {};
    }
}

// Holds an advisory lock on the lock file beside the settings file, so that two stores writing
// one file (in this process or in two) read-modify-write it one at a time.
class FileLock
{
public:
    explicit FileLock(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing drops the lock
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
};

QStringList changedKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        auto other = after.constFind(it.key());
        if (other == after.cend() || other.value() != it.value())
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

QMutex registryLock;
UserDefaults *standardStore = nullptr;
std::map<QString, std::weak_ptr<UserDefaults>> &domainStores()
{
    static std::map<QString, std::weak_ptr<UserDefaults>> stores;
    return stores;
}

} // namespace

// --- construction

UserDefaults &UserDefaults::standard()
{
    QMutexLocker locker(&registryLock);
    if (!standardStore)
        standardStore = new UserDefaults(applicationDomain, defaultDirectory());
    return *standardStore;
}

QString UserDefaults::standardDomain()
{
    return applicationDomain;
}

void UserDefaults::resetStandardForTesting()
{
    QMutexLocker locker(&registryLock);
    // Deliberately leaked: callers may still hold a reference to the old store. It stops
    // watching its folder, so many tests in one program do not pile up file watchers.
    if (standardStore)
        standardStore->stopWatching();
    standardStore = nullptr;
    domainStores().clear();
}

std::shared_ptr<UserDefaults> UserDefaults::forDomain(const QString &domain)
{
    // The application's own domain is the standard store itself, never a second copy of it.
    if (domain == applicationDomain)
        return std::shared_ptr<UserDefaults>(&standard(), [](UserDefaults *) {});
    const QString directory = defaultDirectory();
    QMutexLocker locker(&registryLock);
    const QString key = directory + QLatin1Char('\n') + domain;
    auto &stores = domainStores();
    if (auto existing = stores[key].lock())
        return existing;
    auto store = std::make_shared<UserDefaults>(domain, directory);
    stores[key] = store;
    return store;
}

QString UserDefaults::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/trovel-nubi");
}

UserDefaults::UserDefaults(const QString &domain, const QString &directory)
    : m_domain(domain)
    , m_directory(directory)
    , m_path(directory + QLatin1Char('/') + domain + QStringLiteral(".plist"))
    , m_self(std::make_shared<std::atomic<UserDefaults *>>(this))
{
    // A domain name is one file name: never let it point elsewhere.
    if (domain.isEmpty() || domain.contains(QLatin1Char('/')) || domain.startsWith(QLatin1Char('.'))) {
        TN_DEBUG(QStringLiteral("UserDefaults: refused domain name \"%1\"").arg(domain));
        m_writeBlocked = true;
    } else {
        QMutexLocker io(&m_ioLock);
        QByteArray bytes;
        QString why;
        LoadResult result = readRaw(&bytes, &why);
        if (result == LoadResult::Loaded)
            result = parse(bytes, &m_values, &why);
        switch (result) {
        case LoadResult::Loaded:
            m_lastBytes = bytes;
            break;
        case LoadResult::Missing:
            break;
        case LoadResult::Bad:
            m_values.clear();
            keepBadFileAside(why);
            break;
        }
    }
    startWatching();
}

UserDefaults::~UserDefaults()
{
    stopWatching();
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

UserDefaults::LoadResult UserDefaults::readRaw(QByteArray *bytes, QString *why) const
{
    bytes->clear();
    QFile file(m_path);
    if (!file.exists())
        return LoadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return LoadResult::Bad;
    }
    if (file.size() > maximumFileSize) {
        *why = QStringLiteral("is too large (%1 bytes)").arg(file.size());
        return LoadResult::Bad;
    }
    *bytes = file.readAll();
    return LoadResult::Loaded;
}

UserDefaults::LoadResult UserDefaults::parse(const QByteArray &bytes, QVariantMap *values, QString *why)
{
    values->clear();
    if (bytes.isEmpty()) {
        *why = QStringLiteral("is empty");
        return LoadResult::Bad;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) {
        *why = QStringLiteral("is no property list");
        return LoadResult::Bad;
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        *why = QStringLiteral("holds no dictionary at the top");
        return LoadResult::Bad;
    }
    bool ok = true;
    const QVariant converted = fromPlist(root, 0, &ok);
    plist_free(root);
    if (!ok) {
        *why = QStringLiteral("is nested too deeply");
        return LoadResult::Bad;
    }
    *values = converted.toMap();
    return LoadResult::Loaded;
}

void UserDefaults::keepBadFileAside(const QString &why)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_path + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    if (QFile::rename(m_path, aside)) {
        debugLog(QStringLiteral("UserDefaults: the settings file %1 %2; starting with empty "
                                "settings, the file is kept as %3")
                     .arg(m_path, why, aside));
    } else {
        // Writing would replace the bad file; keep the settings in memory only rather than
        // lose what the user may still want to recover.
        QMutexLocker locker(&m_lock);
        m_writeBlocked = true;
        debugLog(QStringLiteral("UserDefaults: the settings file %1 %2 and cannot be moved "
                                "aside; settings of this run will not be saved")
                     .arg(m_path, why));
    }
}

std::optional<QByteArray> UserDefaults::writeFile(const QVariantMap &values)
{
    if (!QDir().mkpath(m_directory)) {
        debugLog(QStringLiteral("UserDefaults: cannot create %1").arg(m_directory));
        return std::nullopt;
    }
    plist_t root = toPlist(QVariant(values));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    const QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        debugLog(QStringLiteral("UserDefaults: cannot write %1 (%2)").arg(m_path, file.errorString()));
        return std::nullopt;
    }
    return bytes;
}

QStringList UserDefaults::reloadIfChanged(bool *reloaded)
{
    // Called with m_ioLock held. The file's content, not its time stamp, tells whether it
    // changed: two quick replacements can share a time stamp, size and even a reused inode.
    *reloaded = false;
    std::optional<QByteArray> last;
    {
        QMutexLocker locker(&m_lock);
        if (m_writeBlocked)
            return {};
        last = m_lastBytes;
    }
    QByteArray bytes;
    QString why;
    LoadResult result = readRaw(&bytes, &why);
    if (result == LoadResult::Missing && !last)
        return {};
    if (result == LoadResult::Loaded && last && *last == bytes)
        return {};
    QVariantMap fresh;
    if (result == LoadResult::Loaded)
        result = parse(bytes, &fresh, &why);
    if (result == LoadResult::Bad) {
        // Somebody left a bad file in place of ours: keep it aside and put back what we hold.
        keepBadFileAside(why);
        QVariantMap snapshot;
        bool blocked;
        {
            QMutexLocker locker(&m_lock);
            snapshot = m_values;
            blocked = m_writeBlocked;
        }
        std::optional<QByteArray> written;
        if (!blocked)
            written = writeFile(snapshot);
        QMutexLocker locker(&m_lock);
        m_lastBytes = written;
        return {};
    }
    QMutexLocker locker(&m_lock);
    const QStringList keys = changedKeys(m_values, fresh);
    m_values = fresh;
    m_lastBytes = result == LoadResult::Loaded ? std::optional<QByteArray>(bytes) : std::nullopt;
    *reloaded = true;
    return keys;
}

// --- reading and writing

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(key);
}

QVariantMap UserDefaults::dictionary() const
{
    QMutexLocker locker(&m_lock);
    return m_values;
}

void UserDefaults::set(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        write(key, QVariant());
        return;
    }
    const QVariant stored = normalized(value);
    if (!stored.isValid()) {
        debugLog(QStringLiteral("UserDefaults: refused a value of type %1 for \"%2\"")
                     .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "?"), key));
        return;
    }
    write(key, stored);
}

void UserDefaults::remove(const QString &key)
{
    write(key, QVariant());
}

void UserDefaults::write(const QString &key, const QVariant &value)
{
    QStringList keys;
    {
        QMutexLocker io(&m_ioLock);
        bool blocked;
        {
            QMutexLocker locker(&m_lock);
            blocked = m_writeBlocked;
        }
        if (!blocked && !QDir().mkpath(m_directory)) {
            debugLog(QStringLiteral("UserDefaults: cannot create %1").arg(m_directory));
            blocked = true;
        }
        std::optional<FileLock> lock;
        if (!blocked)
            lock.emplace(m_directory + QStringLiteral("/.") + m_domain + QStringLiteral(".plist.lock"));
        bool reloaded = false;
        keys = reloadIfChanged(&reloaded);
        QVariantMap snapshot;
        bool unchanged;
        {
            QMutexLocker locker(&m_lock);
            const auto existing = m_values.constFind(key);
            unchanged = value.isValid() ? (existing != m_values.cend() && existing.value() == value)
                                        : existing == m_values.cend();
            if (value.isValid())
                m_values.insert(key, value);
            else
                m_values.remove(key);
            snapshot = m_values;
            blocked = blocked || m_writeBlocked;
        }
        // Writing the same value again still reports the write, but leaves the file alone.
        if (!blocked && !unchanged) {
            // When writing fails the file keeps its old content, and the new value stays in
            // memory until a later write succeeds.
            if (const std::optional<QByteArray> written = writeFile(snapshot)) {
                QMutexLocker locker(&m_lock);
                m_lastBytes = written;
            }
        }
    }
    keys.removeAll(key);
    keys.append(key);
    notify(keys, true);
}

void UserDefaults::synchronize()
{
    QStringList keys;
    bool reloaded = false;
    {
        QMutexLocker io(&m_ioLock);
        keys = reloadIfChanged(&reloaded);
    }
    if (!keys.isEmpty())
        notify(keys, true);
}

QVariant UserDefaults::normalized(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return {};
        const qint64 seconds = referenceDate().secsTo(date);
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
            return {};
        return QVariant(referenceDate().addSecs(seconds));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &item : value.toList()) {
            QVariant stored = normalized(item);
            if (!stored.isValid())
                return {};
            list.append(stored);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            QVariant stored = normalized(it.value());
            if (!stored.isValid())
                return {};
            map.insert(it.key(), stored);
        }
        return map;
    }
    default:
        return {};
    }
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

void UserDefaults::removeObserver(ObserverId id)
{
    QMutexLocker locker(&m_observerLock);
    m_keyObservers.erase(id);
    m_allObservers.erase(id);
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
        QMetaObject::invokeMethod(app, create, Qt::QueuedConnection);
}

void UserDefaults::onFileSystemChange()
{
    // A replaced file is a new inode: watch it again so in-place edits are seen too.
    if (m_watcher && QFileInfo::exists(m_path) && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
    synchronize();
}
