/*
 * Keeps a key-value map, a write log, an account flag and a synchronize count in memory, all
 * guarded by one mutex. set() accepts a value only if normalized() keeps it valid and the
 * resulting map passes withinLimits(). A write refused by the limits raises a quota-violation
 * notice. simulateExternalChange() merges values the way another machine would and reports only
 * the keys whose value differs. Notices are sent after the lock is released.
 */
#include "MemoryCloudStore.h"

#include <QMutexLocker>

QVariant MemoryCloudStore::object(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(key);
}

bool MemoryCloudStore::set(const QString &key, const QVariant &value)
{
    const QVariant stored = normalized(value);
    // A value that normalized() turns invalid is refused outright. It returns false and sends no
    // quota notice.
    bool refused = !stored.isValid();
    {
        QMutexLocker locker(&m_lock);
        // The attempt is logged even when it is then refused, so the log lists attempts, not
        // stored changes.
        m_log.append(QStringLiteral("set:") + key);
        if (!refused) {
            // The write is tried on a copy, so a write that breaks the limits leaves m_values
            // untouched.
            QVariantMap next = m_values;
            next.insert(key, stored);
            if (withinLimits(next))
                m_values = next;
            else
                refused = true;
        }
    }
    // The notice goes out after the locker's scope has ended, so an observer that reads the store
    // back does not wait on a lock this thread holds.
    if (refused && stored.isValid())
        notifyExternalChange({CloudChangeReason::QuotaViolationChange, {}});
    return !refused;
}

void MemoryCloudStore::remove(const QString &key)
{
    QMutexLocker locker(&m_lock);
    // Removing a key that is absent is still logged.
    m_log.append(QStringLiteral("remove:") + key);
    m_values.remove(key);
}

QVariantMap MemoryCloudStore::dictionary() const
{
    QMutexLocker locker(&m_lock);
    return m_values;
}

bool MemoryCloudStore::synchronize()
{
    QMutexLocker locker(&m_lock);
    // The call is counted even without an account. The result only reports whether one is signed
    // in.
    ++m_synchronizeCount;
    return m_hasAccount;
}

bool MemoryCloudStore::hasAccount() const
{
    QMutexLocker locker(&m_lock);
    return m_hasAccount;
}

void MemoryCloudStore::setHasAccount(bool signedIn)
{
    QMutexLocker locker(&m_lock);
    m_hasAccount = signedIn;
}

void MemoryCloudStore::simulateExternalChange(const QVariantMap &values, const QStringList &removedKeys,
                                              CloudChangeReason reason)
{
    QStringList changed;
    {
        QMutexLocker locker(&m_lock);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QVariant stored = normalized(it.value());
            // Invalid values are skipped silently: they are neither stored nor reported.
            if (!stored.isValid())
                continue;
            // For example, sending "a" with the value it already has stores it again but leaves it
            // out of the reported keys.
            if (!sameValue(m_values.value(it.key()), stored))
                changed.append(it.key());
            m_values.insert(it.key(), stored);
        }
        for (const QString &key : removedKeys) {
            // A key that was not there is not reported.
            if (m_values.remove(key) > 0)
                changed.append(key);
        }
    }
    if (!changed.isEmpty())
        notifyExternalChange({reason, changed});
}

QStringList MemoryCloudStore::writeLog() const
{
    QMutexLocker locker(&m_lock);
    return m_log;
}

void MemoryCloudStore::clearWriteLog()
{
    QMutexLocker locker(&m_lock);
    m_log.clear();
}

int MemoryCloudStore::synchronizeCount() const
{
    QMutexLocker locker(&m_lock);
    return m_synchronizeCount;
}
