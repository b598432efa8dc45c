#pragma once

#include "ProcessWide.h"
#include "TreeOrderItem2.h"

#include <QMutex>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CloudKeyValueStore;
class UserDefaults;
struct CloudStoreChange;

// Asks the user how to start synchronising when both this machine and the cloud store hold
// settings. The real one is a modal message box (foundation/ui); tests answer it themselves.
// Called on the main thread, inside the modal-run bracket.
class SyncDirectionPrompt
{
public:
    enum class Choice { Pull, Push, Cancel };
    virtual ~SyncDirectionPrompt() = default;
    virtual Choice askFirstSyncDirection() = 0;
};

// What the synchronisation asks of the layers above it after it applied values from the cloud.
// All run on the main thread.
class PreferencesSyncHooks
{
public:
    virtual ~PreferencesSyncHooks() = default;
    // Apply "preferredScheme" (its string, or an empty one when there is none) to the
    // application's appearance.
    virtual void applyAppearance(const QString &preferredScheme) = 0;
    // Reorder the tree's roots to these section ids and reload every tree view.
    virtual void reloadOutlines(const QStringList &sectionIds) = 0;
    // Drop the dialog companion's panel when it is not attached to a dialog, so the next one is
    // built with the new settings.
    virtual void discardPanelIfDetached() = 0;
};

// Keeps 27 settings equal between the user's machines through the cloud key-value store while
// "iCloudSync" is on. Local changes are pushed key by key (the section order merged with the
// cloud's), changes from other machines are applied locally, at launch the cloud's values win,
// and switching sync on pushes everything or, when both sides hold settings, asks the user.
//
// Values from the cloud are outside input: each key accepts only its own type and range
// (acceptedCloudValue); anything else is ignored and the local value stays. "iCloudSync" itself
// and local-only settings such as "terminalAppPath" never travel.
//
// Threads: the cloud store is read and written only on the sync queue (and by the remote-change
// handler on the thread that reports the change); the snapshot and the flags belong to the main
// thread. Both queues are injected so tests can run them step by step.
class PreferencesSync
{
public:
    using Task = std::function<void()>;
    using Executor = std::function<void(Task)>;

    class Shared;
    // The process's service, the installed Shared's: the default cloud store, the standard user
    // defaults, the serial queue "com.quellar.trovel.preferences-sync" and the main queue.
    // Created on first use (any thread).
    static PreferencesSync &shared();

    PreferencesSync(CloudKeyValueStore &icloud, UserDefaults &local, Executor syncQueue, Executor mainQueue);
    ~PreferencesSync();
    PreferencesSync(const PreferencesSync &) = delete;
    PreferencesSync &operator=(const PreferencesSync &) = delete;

    // Schedules the launch read on the sync queue; returns at once.
    void start();
    // Called on the main thread right after the user switched "iCloudSync" on: schedules the
    // first-sync decision on the sync queue; returns at once.
    void startFirstSync();

    void setPrompt(std::shared_ptr<SyncDirectionPrompt> prompt);
    // `hooks` (not owned; none: nobody is told) must stay until they are replaced.
    void setHooks(PreferencesSyncHooks *hooks);
    // The hooks in force, if any.
    PreferencesSyncHooks *hooks() const;

    // The synchronised keys: those of Settings::synchronized() (22 switches, "fontSize",
    // "treeGap", "themeColorIndex", "preferredScheme") and "treeOrderByType2".
    static const QStringList &synchronizedKeys();

    // The value to write locally for a value the cloud holds under `key`, or nothing when the
    // key does not synchronise or the value is not acceptable (wrong type, not finite, out of
    // range, an unknown scheme, a section order that does not decode or is absurdly long).
    // "treeOrderByType2" yields the decoded list as data, unmerged.
    static std::optional<QVariant> acceptedCloudValue(const QString &key, const QVariant &value);

    // A section order from the cloud: absent when it is no data, too large, too long or does not
    // decode.
    static std::optional<QList<TreeOrderItem2>> decodeCloudTreeOrder(const QVariant &value);
    static constexpr int maximumTreeOrderLength = 64;
    static constexpr qsizetype maximumTreeOrderBytes = 64 * 1024;

    // Every local item in local order, every cloud-only item at its place in the cloud order.
    static QList<TreeOrderItem2> mergeTreeOrderForPush(const QList<TreeOrderItem2> &remote,
                                                       const QList<TreeOrderItem2> &local);
    // The cloud's order for the sections this machine knows, with the cloud's colours (a colour
    // index outside 0…17 keeps the local colour); local-only sections stay after their nearest
    // local predecessor.
    static QList<TreeOrderItem2> mergeTreeOrderForPull(const QList<TreeOrderItem2> &remote,
                                                       const QList<TreeOrderItem2> &local);

    // Main-thread state, for tests.
    bool didStart() const { return m_didStart; }
    bool lastSyncEnabled() const { return m_lastSyncEnabled; }
    bool isApplyingRemote() const { return m_isApplyingRemote; }
    QVariantMap snapshot() const { return m_snapshot; }

private:
    void loadAtLaunch();
    QVariantMap readRemoteValues() const;
    void finishLaunch(bool enabled, const QVariantMap &remoteValues);
    void applyRemoteValues(const QVariantMap &values);
    void applyOne(const QString &key, const QVariant &value);
    void refreshAfterRemoteApply();
    void takeSnapshot();
    void localDidChange();
    void handleLocalChange();
    void handleRemoteChange(const CloudStoreChange &change);
    void pushChanges(const QList<QPair<QString, QVariant>> &changes);
    void pushKeys();
    void pushKeysThenSnapshot();
    void pushTreeOrder();
    void decideFirstSync();
    void askFirstSyncDirection(const QVariantMap &remoteValues);
    bool syncSwitchIsOn() const;
    QList<TreeOrderItem2> localTreeOrder() const;
    bool onMainThread() const;
    template<typename Work>
    void post(const Executor &executor, Work work);

    CloudKeyValueStore &m_icloud;
    UserDefaults &m_local;
    const Executor m_syncQueue;
    const Executor m_mainQueue;

    // Main thread only.
    bool m_isApplyingRemote = false;
    bool m_lastSyncEnabled = false;
    bool m_didStart = false;
    QVariantMap m_snapshot;

    mutable QMutex m_hooksLock;
    PreferencesSyncHooks *m_hooks = nullptr;
    std::shared_ptr<SyncDirectionPrompt> m_prompt;

    quint64 m_localObserver = 0;
    quint64 m_remoteObserver = 0;
    std::shared_ptr<PreferencesSync *> m_self; // cleared on destruction; guards queued work
};

// Makes the shared service on first use, binding the stores of that moment, and ends it with
// itself, after the work running on its sync queue (what runs later finds it gone). The program
// uses none()'s, made on first use and kept until the process ends; a test installs its own.
// Any thread may ask for the service; installing and ending are for the main thread.
class PreferencesSync::Shared : public ProcessWide<PreferencesSync::Shared>
{
public:
    Shared() = default;
    ~Shared();
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    PreferencesSync &service();

    static Shared &none();

private:
    std::mutex m_lock;
    std::unique_ptr<PreferencesSync> m_service;
};

// Called once by the application at start-up: creates the shared service on a utility queue
// and starts it there; returns at once.
void startPreferencesSync();
