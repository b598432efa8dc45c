#include "CloudKeyValueStore.h"

#include "FileCloudStore.h"

#include <QDateTime>
#include <QMutexLocker>

#include <atomic>
#include <limits>
#include <cmath>
#include <vector>

namespace {

std::atomic<CloudKeyValueStore *> installedStore{nullptr};

} // namespace

CloudKeyValueStore &CloudKeyValueStore::defaultStore()
{
    if (CloudKeyValueStore *store = installedStore.load())
        return *store;
    // Created once, kept for the life of the process.
    static FileCloudStore *fileStore = new FileCloudStore(FileCloudStore::defaultFolder());
    return *fileStore;
}

void CloudKeyValueStore::setDefaultStoreForTesting(CloudKeyValueStore *store)
{
    installedStore.store(store);
}

CloudKeyValueStore::ObserverId CloudKeyValueStore::observeExternalChanges(ChangeObserver observer)
{
    QMutexLocker locker(&m_observerLock);
    const ObserverId id = m_nextObserver++;
    m_observers.emplace(id, std::make_shared<ChangeObserver>(std::move(observer)));
    return id;
}

void CloudKeyValueStore::removeObserver(ObserverId id)
{
    QMutexLocker locker(&m_observerLock);
    m_observers.erase(id);
}

void CloudKeyValueStore::notifyExternalChange(const CloudStoreChange &change)
{
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        QMutexLocker locker(&m_observerLock);
        for (const auto &entry : m_observers)
            observers.push_back(entry.second);
    }
    for (const auto &observer : observers)
        (*observer)(change);
}

QVariant CloudKeyValueStore::normalized(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::LongLong:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant(qint64(number));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return {};
        // The file keeps whole seconds.
        return QVariant(QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC));
    }
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &text : value.toStringList())
            list.append(QVariant(text));
        return list;
    }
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
    case QMetaType::QVariantMap: {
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

bool CloudKeyValueStore::sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        // NaN equals NaN here: the same stored value is no change.
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            auto other = y.constFind(it.key());
            if (other == y.cend() || !sameValue(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

qint64 CloudKeyValueStore::storedSize(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().toUtf8().size();
    case QMetaType::QByteArray:
        return value.toByteArray().size();
    case QMetaType::QVariantList: {
        qint64 total = 0;
        for (const QVariant &item : value.toList())
            total += storedSize(item);
        return total;
    }
    case QMetaType::QVariantMap: {
        qint64 total = 0;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            total += it.key().toUtf8().size() + storedSize(it.value());
        return total;
    }
    default:
        return 8;
    }
}

bool CloudKeyValueStore::withinLimits(const QVariantMap &values)
{
    if (values.size() > maximumKeyCount)
        return false;
    qint64 total = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qint64 keyBytes = it.key().toUtf8().size();
        if (keyBytes > maximumKeyBytes)
            return false;
        total += keyBytes + storedSize(it.value());
        if (total > maximumTotalBytes)
            return false;
    }
    return true;
}
