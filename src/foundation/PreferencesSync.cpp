/*
 * Keeps the synchronised settings equal between the local user defaults and the cloud key-value
 * store. Work moves between the two injected executors through post(): cloud reads and writes run
 * on the sync queue, while the snapshot and the flags are touched on the main queue. Each queued
 * step reaches the service through m_self and is skipped once that is cleared. start() must come
 * first: loadAtLaunch reads the cloud, then finishLaunch applies those values or snapshots the
 * local ones, and only then installs the two observers. Local changes are diffed against the
 * snapshot and pushed; cloud values pass acceptedCloudValue before they are written locally.
 */
#include "PreferencesSync.h"

#include "CloudKeyValueStore.h"
#include "DebugLog.h"
#include "Dispatch.h"
#include "ModalState.h"
#include "Preferences.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <cmath>
#include <mutex>
#include <utility>

namespace {

const QString syncSwitchKey = Settings::iCloudSync.key();
const QString treeOrderKey = Settings::treeOrder.key();
const QString syncQueueLabel = QStringLiteral("com.quellar.trovel.preferences-sync");

// Linear search of the synchronised rows; returns nullptr when no row matches, as for the
// section-order key, which acceptedCloudValue then checks on its own.
const SettingSpec *synchronizedSpec(const QString &key)
{
    for (const SettingSpec &spec : Settings::synchronized()) {
        if (spec.key == key)
            return &spec;
    }
    return nullptr;
}

// The palette's indices are the theme colour's.
bool isColorIndex(qint64 index)
{
    // Inclusive at both ends, the same bounds as the theme colour setting's row.
    return index >= Settings::themeColorIndex.minimum && index <= Settings::themeColorIndex.maximum;
}

} // namespace

// --- creation

PreferencesSync &PreferencesSync::shared() { return Shared::current().service(); }

// The lock makes concurrent first calls from different threads build a single instance. The stores
// are bound once, at creation, and all sync-queue work goes to one serial queue by label, so those
// steps run one at a time in order.
PreferencesSync &PreferencesSync::Shared::service()
{
    std::lock_guard guard(m_lock);
    if (!m_service) {
        m_service = std::make_unique<PreferencesSync>(
            CloudKeyValueStore::current(), UserDefaults::standard(),
            [](Task task) { DispatchQueue::serial(syncQueueLabel).async(std::move(task)); },
            [](Task task) { Dispatch::main(std::move(task)); });
    }
    return *m_service;
}

PreferencesSync::Shared::~Shared()
{
    if (!m_service)
        return;
    // Cut queued work off on the sync queue itself: what runs there now finishes before the
    // service goes, what runs later finds it gone. Work for the main queue runs on this thread.
    PreferencesSync *ending = m_service.get();
    // sync() waits until the queue reaches this block, so cloud work already running there
    // completes first; m_service's destructor then destroys the service.
    DispatchQueue::serial(syncQueueLabel).sync([ending] { *ending->m_self = nullptr; });
}

PreferencesSync::Shared &PreferencesSync::Shared::none()
{
    // Never deleted, so the destructor above never runs for the program's instance.
    static Shared *none = new Shared; // the program's: kept until the process ends
    return *none;
}

void startPreferencesSync()
{
    // Creating the service may wait on the Shared lock and bind the stores, so this runs off the
    // caller's thread; start() then queues the launch read.
    DispatchQueue::global(QoS::Utility).async([] { PreferencesSync::shared().start(); });
}

// m_self owns a slot holding this; post() wrappers watch it through a weak_ptr.
PreferencesSync::PreferencesSync(CloudKeyValueStore &icloud, UserDefaults &local, Executor syncQueue,
                                 Executor mainQueue)
    : m_icloud(icloud)
    , m_local(local)
    , m_syncQueue(std::move(syncQueue))
    , m_mainQueue(std::move(mainQueue))
    , m_self(std::make_shared<PreferencesSync *>(this))
{
}

// Clearing the slot first makes wrappers still queued skip their work; the observers are removed
// only if finishLaunch installed them, since their ids stay 0 until then.
PreferencesSync::~PreferencesSync()
{
    *m_self = nullptr;
    if (m_localObserver)
        m_local.removeObserver(m_localObserver);
    if (m_remoteObserver)
        m_icloud.removeObserver(m_remoteObserver);
}

// Guarded by the same lock that askFirstSyncDirection holds while copying the prompt.
void PreferencesSync::setPrompt(std::shared_ptr<SyncDirectionPrompt> prompt)
{
    QMutexLocker locker(&m_hooksLock);
    m_prompt = std::move(prompt);
}

void PreferencesSync::setHooks(PreferencesSyncHooks *hooks)
{
    QMutexLocker locker(&m_hooksLock);
    m_hooks = hooks;
}

// Returns the raw pointer; the caller uses it after the lock is released.
PreferencesSyncHooks *PreferencesSync::hooks() const
{
    QMutexLocker locker(&m_hooksLock);
    return m_hooks;
}

const QStringList &PreferencesSync::synchronizedKeys()
{
    // Built once on first call; the section-order key is appended last, after every row's key.
    static const QStringList keys = [] {
        QStringList all;
        for (const SettingSpec &spec : Settings::synchronized())
            all << spec.key;
        all << treeOrderKey;
        return all;
    }();
    return keys;
}

bool PreferencesSync::onMainThread() const
{
    QCoreApplication *app = QCoreApplication::instance();
    // False while no application object exists, so localDidChange then posts to the main queue
    // instead of running inline.
    return app && QThread::currentThread() == app->thread();
}

template<typename Work>
void PreferencesSync::post(const Executor &executor, Work work)
{
    // The work is dropped when this service is gone by the time it runs.
    std::weak_ptr<PreferencesSync *> weakSelf = m_self;
    // The weak pointer does not keep the slot alive: after the service is gone either the lock
    // fails or the slot holds nullptr, and the work is not called.
    executor([weakSelf, work = std::move(work)]() mutable {
        if (auto self = weakSelf.lock(); self && *self)
            work(**self);
    });
}

// --- what the cloud may set

std::optional<QList<TreeOrderItem2>> PreferencesSync::decodeCloudTreeOrder(const QVariant &value)
{
    // Checks run cheapest first: type, then byte size before decoding, then item count after it. A
    // 70 000-byte value is refused without calling decodeList.
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray data = value.toByteArray();
    if (data.size() > maximumTreeOrderBytes)
        return std::nullopt;
    std::optional<QList<TreeOrderItem2>> items = TreeOrderItem2::decodeList(data);
    if (!items || items->size() > maximumTreeOrderLength)
        return std::nullopt;
    return items;
}

std::optional<QVariant> PreferencesSync::acceptedCloudValue(const QString &key, const QVariant &value)
{
    // Checked as the setting's row says: its type, for numbers the range the settings window
    // offers (the tree sizes rows and fonts from them, so a value outside is no setting of
    // ours), for strings the accepted values.
    if (const SettingSpec *spec = synchronizedSpec(key)) {
        auto inRange = [spec](double number) {
            // NaN and infinities fail even for rows without a range; with a minimum of 1 and a
            // maximum of 3, a 3 passes, while 3.5 and NaN fail.
            return std::isfinite(number) && (!spec->hasRange() || (number >= spec->minimum && number <= spec->maximum));
        };
        switch (spec->type) {
        case SettingSpec::Type::Bool:
            // The converted value is stored as a real bool, whatever form the cloud held it in.
            if (const std::optional<bool> flag = Preferences::toBool(value))
                return QVariant(*flag);
            return std::nullopt;
        case SettingSpec::Type::Double:
            if (const std::optional<double> number = Preferences::toDouble(value); number && inRange(*number))
                return QVariant(*number);
            return std::nullopt;
        case SettingSpec::Type::Int:
            // The integer is compared as a double but stored as qint64.
            if (const std::optional<qint64> number = Preferences::toInt(value); number && inRange(double(*number)))
                return QVariant(*number);
            return std::nullopt;
        case SettingSpec::Type::String:
            // Strings are not converted from other types.
            if (value.typeId() != QMetaType::QString)
                return std::nullopt;
            // A row with no choices accepts any non-empty string; a row with choices needs an
            // exact match.
            if (const QString text = value.toString();
                spec->choices.isEmpty() ? !text.isEmpty() : spec->choices.contains(text))
                return QVariant(text);
            return std::nullopt;
        }
    }
    // The data passes through unchanged; applyOne decodes it again and merges it with the local
    // order.
    if (key == treeOrderKey) {
        if (!decodeCloudTreeOrder(value))
            return std::nullopt;
        return value;
    }
    // Every other key is refused, the sync switch among them.
    return std::nullopt;
}

// --- merges

QList<TreeOrderItem2> PreferencesSync::mergeTreeOrderForPush(const QList<TreeOrderItem2> &remote,
                                                             const QList<TreeOrderItem2> &local)
{
    // Local ids mark the cloud places that local items fill in local order, so the cloud's
    // positions decide only where the cloud-only items go.
    QSet<QString> localIds;
    for (const TreeOrderItem2 &item : local)
        localIds.insert(item.id);

    // A place without an item is where the next local item goes.
    QList<std::optional<TreeOrderItem2>> places;
    places.reserve(remote.size());
    for (const TreeOrderItem2 &item : remote) {
        if (localIds.contains(item.id))
            places.append(std::nullopt);
        else
            places.append(item);
    }

    QList<TreeOrderItem2> merged;
    merged.reserve(remote.size() + local.size());
    qsizetype nextLocal = 0;
    // Example: remote [A,X,B], local [B,C,A] gives places [empty,X,empty]; the loop yields B, X,
    // C, and the tail adds A, giving [B,X,C,A].
    for (const std::optional<TreeOrderItem2> &place : places) {
        if (place)
            merged.append(*place);
        else if (nextLocal < local.size())
            merged.append(local.at(nextLocal++));
        // An empty place after the local items ran out is dropped.
    }
    // Local items left over once the places run out go at the end, in local order.
    for (; nextLocal < local.size(); ++nextLocal)
        merged.append(local.at(nextLocal));
    return merged;
}

QList<TreeOrderItem2> PreferencesSync::mergeTreeOrderForPull(const QList<TreeOrderItem2> &remote,
                                                             const QList<TreeOrderItem2> &local)
{
    // On duplicate local ids the first occurrence wins.
    QHash<QString, TreeOrderItem2> localById;
    for (const TreeOrderItem2 &item : local) {
        if (!localById.contains(item.id))
            localById.insert(item.id, item);
    }

    QList<TreeOrderItem2> merged;
    QSet<QString> taken;
    // The cloud's order drives: ids this machine does not hold are dropped, and so is a repeated
    // id.
    for (const TreeOrderItem2 &item : remote) {
        auto found = localById.constFind(item.id);
        if (found == localById.cend() || taken.contains(item.id))
            continue;
        TreeOrderItem2 mergedItem = found.value();
        // A colour from another machine indexes the palette: take it only when it is one.
        if (isColorIndex(item.colorIndex))
            mergedItem.colorIndex = item.colorIndex;
        merged.append(mergedItem);
        taken.insert(item.id);
    }

    // Linear scan; only called for ids already in merged, so it never returns -1 here.
    auto positionOf = [&merged](const QString &id) -> qsizetype {
        for (qsizetype i = 0; i < merged.size(); ++i) {
            if (merged.at(i).id == id)
                return i;
        }
        return -1;
    };
    // Local-only items go right after their nearest earlier local item already placed, or at the
    // front when none is. Example: remote [B,A], local [A,C,B] gives [B,A] first; C follows A,
    // giving [B,A,C].
    for (qsizetype i = 0; i < local.size(); ++i) {
        const TreeOrderItem2 &item = local.at(i);
        if (taken.contains(item.id))
            continue;
        qsizetype insertAt = 0;
        for (qsizetype before = i - 1; before >= 0; --before) {
            if (taken.contains(local.at(before).id)) {
                insertAt = positionOf(local.at(before).id) + 1;
                break;
            }
        }
        merged.insert(insertAt, item);
        // Marking the inserted item lets a run of local-only items chain one after another.
        taken.insert(item.id);
    }
    return merged;
}

// --- launch

void PreferencesSync::start()
{
    auto work = [](PreferencesSync &self) { self.loadAtLaunch(); };
    post(m_syncQueue, std::move(work));
}

bool PreferencesSync::syncSwitchIsOn() const
{
    // A missing switch, or one that does not convert to a bool, counts as off.
    return Preferences::toBool(m_local.object(syncSwitchKey)).value_or(false);
}

void PreferencesSync::loadAtLaunch()
{
    // The switch and the cloud values are read here on the sync queue; the map travels to the main
    // queue by copy.
    m_icloud.synchronize();
    const bool enabled = syncSwitchIsOn();
    const QVariantMap remote = enabled ? readRemoteValues() : QVariantMap();
    auto work = [enabled, remote](PreferencesSync &self) { self.finishLaunch(enabled, remote); };
    post(m_mainQueue, std::move(work));
}

QVariantMap PreferencesSync::readRemoteValues() const
{
    QVariantMap values;
    for (const QString &key : synchronizedKeys()) {
        const QVariant value = m_icloud.object(key);
        if (value.isValid())
            values.insert(key, value);
    }
    return values;
}

void PreferencesSync::finishLaunch(bool enabled, const QVariantMap &remoteValues)
{
    // Only the first launch counts; a second start() ends here on the main thread.
    if (m_didStart)
        return;
    m_didStart = true;
    m_lastSyncEnabled = enabled;
    if (enabled)
        applyRemoteValues(remoteValues);
    else
        takeSnapshot();

    // The observers are installed after the launch values are written, so the launch's own writes
    // happen before anything is observed. Both callbacks capture this; the destructor removes
    // them.
    m_localObserver = m_local.observeAll([this] { localDidChange(); });
    m_remoteObserver =
        m_icloud.observeExternalChanges([this](const CloudStoreChange &change) { handleRemoteChange(change); });
}

// --- applying the cloud's values

void PreferencesSync::applyOne(const QString &key, const QVariant &value)
{
    const std::optional<QVariant> accepted = acceptedCloudValue(key, value);
    // A refused value leaves the local setting unchanged.
    if (!accepted) {
        TN_DEBUG(QStringLiteral("PreferencesSync: ignored the cloud's value of ") + key);
        return;
    }
    if (key == treeOrderKey) {
        // Cannot be empty: acceptedCloudValue accepted the order only after this same decode
        // succeeded. The pull merge keeps local-only sections and drops the cloud-only ones.
        const QList<TreeOrderItem2> remote = *decodeCloudTreeOrder(*accepted);
        m_local.set(key, TreeOrderItem2::encodeList(mergeTreeOrderForPull(remote, localTreeOrder())));
        return;
    }
    m_local.set(key, *accepted);
}

void PreferencesSync::applyRemoteValues(const QVariantMap &values)
{
    // The flag makes handleLocalChange, reached by these writes, skip pushing them back. Keys
    // outside the synchronised list are skipped even when the map holds them.
    m_isApplyingRemote = true;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (synchronizedKeys().contains(it.key()))
            applyOne(it.key(), it.value());
    }
    m_isApplyingRemote = false;
    // Re-snapshotting makes the next local diff start from the applied values.
    takeSnapshot();
    // Runs for any non-empty map, even when every value in it was refused.
    if (!values.isEmpty())
        refreshAfterRemoteApply();
}

void PreferencesSync::refreshAfterRemoteApply()
{
    // Read once under the lock, then all three hooks are called in order.
    PreferencesSyncHooks *const current = hooks();
    if (!current)
        return;
    const QVariant scheme = m_local.object(Settings::preferredScheme.key());
    // A scheme that is missing or not a string is passed as an empty string.
    current->applyAppearance(scheme.typeId() == QMetaType::QString ? scheme.toString() : QString());
    QStringList ids;
    for (const TreeOrderItem2 &item : localTreeOrder())
        ids << item.id;
    current->reloadOutlines(ids);
    current->discardPanelIfDetached();
}

QList<TreeOrderItem2> PreferencesSync::localTreeOrder() const
{
    // Falls back to the default order when nothing is stored or it does not decode.
    const QVariant stored = m_local.object(treeOrderKey);
    if (stored.typeId() == QMetaType::QByteArray) {
        if (std::optional<QList<TreeOrderItem2>> items = TreeOrderItem2::decodeList(stored.toByteArray()))
            return *items;
    }
    return defaultTreeOrder();
}

void PreferencesSync::takeSnapshot()
{
    // Only valid values are kept, so an absent key compares against an invalid QVariant in
    // handleLocalChange.
    m_snapshot.clear();
    for (const QString &key : synchronizedKeys()) {
        const QVariant value = m_local.object(key);
        if (value.isValid())
            m_snapshot.insert(key, value);
    }
}

// --- local changes

void PreferencesSync::localDidChange()
{
    // The local store's notifications may come on any thread; the work always runs on the main
    // thread.
    if (onMainThread()) {
        handleLocalChange();
        return;
    }
    auto work = [](PreferencesSync &self) { self.handleLocalChange(); };
    post(m_mainQueue, std::move(work));
}

void PreferencesSync::handleLocalChange()
{
    // Switching off only records it; nothing is removed from the cloud.
    if (!syncSwitchIsOn()) {
        m_lastSyncEnabled = false;
        return;
    }
    const bool wasEnabled = m_lastSyncEnabled;
    m_lastSyncEnabled = true;
    // Values being applied from the cloud are not sent back; the notification that switched
    // sync on leaves the rest to startFirstSync.
    if (m_isApplyingRemote || !wasEnabled)
        return;

    // The snapshot is updated as each change is found, so a second notification before the push
    // does not queue the same change again. A removed local key is carried as an invalid value.
    QList<QPair<QString, QVariant>> changes;
    for (const QString &key : synchronizedKeys()) {
        const QVariant current = m_local.object(key);
        if (CloudKeyValueStore::sameValue(current, m_snapshot.value(key)))
            continue;
        changes.append({key, current});
        if (current.isValid())
            m_snapshot.insert(key, current);
        else
            m_snapshot.remove(key);
    }
    if (changes.isEmpty())
        return;
    auto work = [changes](PreferencesSync &self) { self.pushChanges(changes); };
    post(m_syncQueue, std::move(work));
}

void PreferencesSync::pushChanges(const QList<QPair<QString, QVariant>> &changes)
{
    // Removals are sent only when the cloud still holds the key, and other values only when they
    // differ.
    for (const auto &[key, value] : changes) {
        if (!value.isValid()) {
            if (m_icloud.object(key).isValid())
                m_icloud.remove(key);
        } else if (key == treeOrderKey) {
            // The carried value is not used: the order is read again and merged with the cloud's
            // at push time.
            pushTreeOrder();
        } else if (!CloudKeyValueStore::sameValue(m_icloud.object(key), value)) {
            m_icloud.set(key, value);
        }
    }
}

void PreferencesSync::pushKeys()
{
    for (const QString &key : synchronizedKeys()) {
        if (key == treeOrderKey) {
            pushTreeOrder();
            continue;
        }
        // Every present value is written without comparing; keys absent locally leave the cloud's
        // value as it is.
        const QVariant value = m_local.object(key);
        if (value.isValid())
            m_icloud.set(key, value);
    }
}

void PreferencesSync::pushKeysThenSnapshot()
{
    pushKeys();
    // The snapshot belongs to the main thread, so it is taken there once the push has finished.
    auto work = [](PreferencesSync &self) { self.takeSnapshot(); };
    post(m_mainQueue, std::move(work));
}

void PreferencesSync::pushTreeOrder()
{
    const QVariant stored = m_local.object(treeOrderKey);
    // Unlike localTreeOrder, a missing or undecodable local order pushes nothing.
    if (stored.typeId() != QMetaType::QByteArray)
        return;
    const std::optional<QList<TreeOrderItem2>> local = TreeOrderItem2::decodeList(stored.toByteArray());
    if (!local)
        return;
    const QList<TreeOrderItem2> remote =
        decodeCloudTreeOrder(m_icloud.object(treeOrderKey)).value_or(QList<TreeOrderItem2>());
    const QByteArray merged = TreeOrderItem2::encodeList(mergeTreeOrderForPush(remote, *local));
    if (merged.isEmpty())
        return;
    m_icloud.set(treeOrderKey, merged);
}

// --- changes from other machines

void PreferencesSync::handleRemoteChange(const CloudStoreChange &change)
{
    // Runs on the thread that reports the change; the values are read there and applied on the
    // main queue.
    if (!syncSwitchIsOn())
        return;
    QVariantMap values;
    for (const QString &key : change.changedKeys) {
        const QVariant value = m_icloud.object(key);
        // A key removed in the cloud stays as it is here.
        if (value.isValid())
            values.insert(key, value);
    }
    auto work = [values](PreferencesSync &self) { self.applyRemoteValues(values); };
    post(m_mainQueue, std::move(work));
}

// --- switching sync on

void PreferencesSync::startFirstSync()
{
    auto work = [](PreferencesSync &self) { self.decideFirstSync(); };
    post(m_syncQueue, std::move(work));
}

void PreferencesSync::decideFirstSync()
{
    const QVariantMap remote = readRemoteValues();
    // With nothing in the cloud, local settings are pushed without asking.
    if (remote.isEmpty()) {
        pushKeysThenSnapshot();
        return;
    }
    auto work = [remote](PreferencesSync &self) { self.askFirstSyncDirection(remote); };
    post(m_mainQueue, std::move(work));
}

void PreferencesSync::askFirstSyncDirection(const QVariantMap &remoteValues)
{
    // Copied under the lock so the modal question runs without holding it.
    std::shared_ptr<SyncDirectionPrompt> prompt;
    {
        QMutexLocker locker(&m_hooksLock);
        prompt = m_prompt;
    }
    // Without a way to ask, nothing is overwritten on either side.
    SyncDirectionPrompt::Choice choice = SyncDirectionPrompt::Choice::Cancel;
    if (prompt) {
        // The scope covers only the prompt's modal run.
        ModalState::Scope modalRun;
        choice = prompt->askFirstSyncDirection();
    }
    switch (choice) {
    case SyncDirectionPrompt::Choice::Pull: applyRemoteValues(remoteValues); break;
    case SyncDirectionPrompt::Choice::Push: {
        auto work = [](PreferencesSync &self) { self.pushKeysThenSnapshot(); };
        // Pushing reads and writes the cloud, so it goes back to the sync queue.
        post(m_syncQueue, std::move(work));
        break;
    }
    // Writing the switch off leads handleLocalChange, if it is notified, to record sync as off.
    case SyncDirectionPrompt::Choice::Cancel: m_local.set(syncSwitchKey, false); break;
    }
}
