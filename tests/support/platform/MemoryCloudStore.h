#pragma once

#include "CloudKeyValueStore.h"

// A cloud store that lives in memory only, for unit tests. Besides the store's operations it
// lets a test play the other machine (simulateExternalChange) and see what this process wrote.
class MemoryCloudStore final : public CloudKeyValueStore
{
public:
    MemoryCloudStore() = default;

    QVariant object(const QString &key) const override;
    bool set(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    QVariantMap dictionary() const override;
    bool synchronize() override;
    bool hasAccount() const override;

    void setHasAccount(bool signedIn);

    // Another machine sets `values` and removes `removedKeys`; the observers hear of every key
    // whose value really changed, with `reason`, on the calling thread.
    void simulateExternalChange(const QVariantMap &values, const QStringList &removedKeys = {},
                                CloudChangeReason reason = CloudChangeReason::ServerChange);

    // Every set() and remove() this process made, as "set:<key>" or "remove:<key>", in order.
    QStringList writeLog() const;
    void clearWriteLog();
    int synchronizeCount() const;

private:
    mutable QMutex m_lock;
    QVariantMap m_values;
    QStringList m_log;
    bool m_hasAccount = true;
    int m_synchronizeCount = 0;
};
