#include "UserDefaults.h"

#include "DebugLog.h"
#include "MainInbox.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <optional>

namespace {

const QString applicationDomain = QStringLiteral("com.quellar.trovel-nubi");
QMutex registryLock;
UserDefaults *standardStore = nullptr;
// Kept, not merely shared while held: a store dropped on a worker thread would race its own
// watcher, which is set up on the main thread; and callers that ask now and then (a listing of
// the cloud-drive root) would read the file and set up a watcher every time.
std::map<QString, std::shared_ptr<UserDefaults>> &domainStores()
{
    static std::map<QString, std::shared_ptr<UserDefaults>> stores;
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
    std::shared_ptr<UserDefaults> &store = domainStores()[key];
    if (!store)
        store = std::make_shared<UserDefaults>(domain, directory);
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
        PropertyList::FileContent content = PropertyList::readFile(m_path);
        switch (content.status) {
        case PropertyList::Status::Loaded:
            m_values = content.values;
            m_lastBytes = content.bytes;
            break;
        case PropertyList::Status::Missing:
            break;
        case PropertyList::Status::Bad:
            keepBadFileAside(content.problem);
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

void UserDefaults::keepBadFileAside(const QString &why)
{
    if (const std::optional<QString> aside = PropertyList::keepAside(m_path)) {
        debugLog(QStringLiteral("UserDefaults: the settings file %1 %2; starting with empty "
                                "settings, the file is kept as %3")
                     .arg(m_path, why, *aside));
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
    const std::optional<QByteArray> bytes = PropertyList::encode(values);
    QString error = QStringLiteral("no property list");
    if (!bytes || !PropertyList::writeFileAtomically(m_path, *bytes, &error)) {
        debugLog(QStringLiteral("UserDefaults: cannot write %1 (%2)").arg(m_path, error));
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
    using Status = PropertyList::Status;
    PropertyList::FileContent content = PropertyList::readBytes(m_path);
    if (content.status == Status::Missing && !last)
        return {};
    if (content.status == Status::Loaded && last && *last == content.bytes)
        return {};
    QVariantMap fresh;
    if (content.status == Status::Loaded) {
        if (std::optional<QVariantMap> values = PropertyList::decode(content.bytes, &content.problem))
            fresh = std::move(*values);
        else
            content.status = Status::Bad;
    }
    if (content.status == Status::Bad) {
        // Somebody left a bad file in place of ours: keep it aside and put back what we hold.
        keepBadFileAside(content.problem);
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
    const QStringList keys = PropertyList::differingKeys(m_values, fresh);
    m_values = fresh;
    m_lastBytes = content.status == Status::Loaded ? std::optional<QByteArray>(content.bytes) : std::nullopt;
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
    const QVariant stored = PropertyList::normalized(value);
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
        std::optional<PropertyList::FileLock> lock;
        if (!blocked)
            lock.emplace(m_directory + QStringLiteral("/.") + m_domain + QStringLiteral(".plist.lock"),
                         PropertyList::FileLock::Target::LockFile);
        bool reloaded = false;
        keys = reloadIfChanged(&reloaded);
        QVariantMap snapshot;
        bool unchanged;
        {
            QMutexLocker locker(&m_lock);
            const auto existing = m_values.constFind(key);
            // By stored kind: a boolean replacing the integer 1 is a change to write.
            unchanged = value.isValid()
                ? (existing != m_values.cend() && PropertyList::sameValue(existing.value(), value))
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
        MainInbox::postToMain(create);
}

void UserDefaults::onFileSystemChange()
{
    // A replaced file is a new inode: watch it again so in-place edits are seen too.
    if (m_watcher && QFileInfo::exists(m_path) && !m_watcher->files().contains(m_path))
        m_watcher->addPath(m_path);
    synchronize();
}
