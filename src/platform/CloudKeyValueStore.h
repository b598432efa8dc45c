#pragma once

#include "ProcessWide.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>

// Why the store reports values that changed without this process writing them.
enum class CloudChangeReason {
    // Another machine wrote values that reached this one.
    ServerChange,
    // The first values of the account arrived after the store had started without them.
    InitialSyncChange,
    // A write of this process was refused because the store would grow past its limits.
    QuotaViolationChange,
    // The account was signed in, signed out or replaced; the store now holds its values.
    AccountChange,
};

struct CloudStoreChange
{
    CloudChangeReason reason = CloudChangeReason::ServerChange;
    // Keys whose value changed or vanished; empty for a quota violation.
    QStringList changedKeys;
};

// A small key-value store that the user's machines share. Values have the types of the user
// defaults (bool, qint64, double, QString, QByteArray, QDateTime, QVariantList, QVariantMap);
// set() stores the PropertyList::normalized() form and refuses a value that has none.
//
// Writes of this process take effect in memory at once and never produce a change report; values
// that change underneath (another machine, an account change) are reported to the observers
// with the changed keys, on whichever thread noticed them. Safe from any thread.
//
// Limits, as a shared store must keep them small: at most 1024 keys, a key of at most 64 bytes
// of UTF-8, at most 1 MiB of keys and values together. A write past them is dropped and reported
// as a quota violation.
class CloudKeyValueStore : public ProcessWide<CloudKeyValueStore>
{
public:
    using ObserverId = quint64;
    using ChangeObserver = std::function<void(const CloudStoreChange &change)>;

    static constexpr int maximumKeyCount = 1024;
    static constexpr int maximumKeyBytes = 64;
    static constexpr qint64 maximumTotalBytes = 1024 * 1024;

    virtual ~CloudKeyValueStore() = default;

    // A store without an account that keeps nothing (every write is refused): what current()
    // hands out until the program installs its store, a FileCloudStore.
    static CloudKeyValueStore &none();

    virtual QVariant object(const QString &key) const = 0;
    // Returns false when the value was refused (no stored form, or past the limits).
    virtual bool set(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual QVariantMap dictionary() const = 0;
    // Brings the in-memory values up to date with what is stored, reporting what changed.
    // Returns false when no account is available.
    virtual bool synchronize() = 0;
    // Whether an account is signed in, so that values travel to other machines.
    virtual bool hasAccount() const = 0;

    ObserverId observeExternalChanges(ChangeObserver observer);
    void removeObserver(ObserverId id);

    // The stored form of a value; an invalid QVariant when it has none (PropertyList::normalized).
    static QVariant normalized(const QVariant &value);
    // Equal values of one stored type (a boolean never equals a number, an integer never a real;
    // PropertyList::sameValue).
    static bool sameValue(const QVariant &a, const QVariant &b);
    // Rough size that a value occupies in the store, for the quota.
    static qint64 storedSize(const QVariant &value);
    // Whether `values` stays within the limits.
    static bool withinLimits(const QVariantMap &values);

protected:
    // Calls the observers, with no lock of the store held.
    void notifyExternalChange(const CloudStoreChange &change);

private:
    mutable QMutex m_observerLock;
    ObserverId m_nextObserver = 1;
    std::map<ObserverId, std::shared_ptr<ChangeObserver>> m_observers;
};
