/*
 * Holds the parts every store shares: a fallback store that refuses writes, the registry of change
 * observers, and the size accounting behind the limits. Observers live in a map keyed by
 * increasing ids under m_observerLock. notifyExternalChange() copies them out under the lock and
 * then calls them without it, so an observer may add or remove observers during a call. The
 * shared_ptr keeps a removed observer alive until its running call ends.
 */
#include "CloudKeyValueStore.h"

#include "PropertyList.h"

#include <QMutexLocker>

#include <memory>
#include <vector>

namespace {

class NoCloudStore final : public CloudKeyValueStore
{
public:
    QVariant object(const QString &) const override { return {}; }
    bool set(const QString &, const QVariant &) override { return false; }
    void remove(const QString &) override { }
    QVariantMap dictionary() const override { return {}; }
    bool synchronize() override { return false; }
    bool hasAccount() const override { return false; }
};

} // namespace

CloudKeyValueStore &CloudKeyValueStore::none()
{
    static NoCloudStore none;
    return none;
}

CloudKeyValueStore::ObserverId CloudKeyValueStore::observeExternalChanges(ChangeObserver observer)
{
    QMutexLocker locker(&m_observerLock);
    // Ids start at 1 and grow by one, so a removed id is not handed out again.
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
    // Snapshot under the lock; the calls happen after it is released, so an observer that locks
    // the store again cannot deadlock here.
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        QMutexLocker locker(&m_observerLock);
        for (const auto &entry : m_observers)
            observers.push_back(entry.second);
    }
    for (const auto &observer : observers)
        (*observer)(change);
}

QVariant CloudKeyValueStore::normalized(const QVariant &value) { return PropertyList::normalized(value); }

bool CloudKeyValueStore::sameValue(const QVariant &a, const QVariant &b) { return PropertyList::sameValue(a, b); }

// Strings count their UTF-8 bytes, lists the sum of their items, maps each key's UTF-8 bytes plus
// its value; anything else (bool, number, date) counts 8. Example: {"ab": "héllo"} is 2 + 6 = 8.
qint64 CloudKeyValueStore::storedSize(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return value.toString().toUtf8().size();
    case QMetaType::QByteArray: return value.toByteArray().size();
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
    default: return 8;
    }
}

// Checks the key count first, then each key's length, then the running total, returning as soon as
// one limit is passed; an empty map is within limits.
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
