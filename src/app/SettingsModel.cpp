/*
 * Keeps the settings window's settings in step with the user-defaults store. A static table of
 * specs lists each editable key with its type, default and limits, and value() and setValue() go
 * through that table. Reads pass through effectiveValue, so unusable stored entries read as the
 * default, and writes are converted to the declared type. The constructor observes every spec key
 * plus the tree and favourites order keys and records each key's current reading. storeDidChange
 * compares later readings against those records, so changed() fires only on a real difference; the
 * destructor removes the observers.
 */
#include "SettingsModel.h"

#include "Preferences.h"
#include "UserDefaults.h"

#include <QThread>

#include <cmath>

const QList<SettingSpec> &SettingsModel::specs()
{
    using namespace Settings;
    // Built once, on the first call. Its order is the order in which spec() searches and the
    // constructor registers observers.
    static const QList<SettingSpec> table{
        SettingSpec::of(settingsSelectedTab),
        SettingSpec::of(iCloudSync),
        SettingSpec::of(checkForUpdatesAutomatically),
        SettingSpec::of(terminalAppPath),
        SettingSpec::of(preferredScheme),
        SettingSpec::of(themeColorIndex),
        SettingSpec::of(fontSize),
        SettingSpec::of(treeGap),
        SettingSpec::of(boldTreeNodes),
        SettingSpec::of(showTreeHScroll),
        SettingSpec::of(truncateFoldersAtEnd),
        SettingSpec::of(showIndentGuides),
        SettingSpec::of(showFolderIcon),
        SettingSpec::of(showFolderColor),
        SettingSpec::of(foldersInheritColor),
        SettingSpec::of(reorderFavorites),
        SettingSpec::of(showFavorites),
        SettingSpec::of(showHome),
        SettingSpec::of(showHD),
        SettingSpec::of(showED),
        SettingSpec::of(showND),
        SettingSpec::of(showRemote),
        SettingSpec::of(showICloud),
        SettingSpec::of(showCS),
        SettingSpec::of(expandFavorites),
        SettingSpec::of(expandHome),
        SettingSpec::of(expandICloud),
        SettingSpec::of(expandCS),
        SettingSpec::of(autoScrollTree),
        SettingSpec::of(autoExpandTree),
    };
    return table;
}

// Linear search of the table: the first entry with a matching key is returned, and an unknown key
// gives nullopt.
std::optional<SettingSpec> SettingsModel::spec(const QString &key)
{
    for (const SettingSpec &spec : specs()) {
        if (spec.key == key)
            return spec;
    }
    return std::nullopt;
}

QVariant SettingsModel::effectiveValue(const SettingSpec &spec, const QVariant &stored)
{
    // A number passes when it is finite and, for specs with a range, within the inclusive bounds.
    // NaN and infinity always fail.
    auto inRange = [&spec](double value) {
        return std::isfinite(value) && (!spec.hasRange() || (value >= spec.minimum && value <= spec.maximum));
    };
    switch (spec.type) {
    case SettingSpec::Type::Bool:
        if (const auto value = Preferences::toBool(stored))
            return *value;
        break;
    case SettingSpec::Type::Int:
        // The integer must also fit an int, so a stored value beyond INT_MAX reads as the default
        // even for a spec without a range.
        if (const auto value = Preferences::toInt(stored);
            value && inRange(double(*value)) && *value >= INT_MIN && *value <= INT_MAX)
            return int(*value);
        break;
    case SettingSpec::Type::Double:
        if (const auto value = Preferences::toDouble(stored); value && inRange(*value))
            return *value;
        break;
    case SettingSpec::Type::String:
        // Only a stored string counts; numbers are not converted. An empty string, or one not in a
        // non-empty choices list, reads as the default.
        if (stored.typeId() == QMetaType::QString) {
            const QString value = stored.toString();
            if (!value.isEmpty() && (spec.choices.isEmpty() || spec.choices.contains(value)))
                return value;
        }
        break;
    }
    // Every rejected case ends here, including a null stored value, so a missing key reads as its
    // default.
    return spec.defaultValue;
}

SettingsModel::SettingsModel(QObject *parent)
    : SettingsModel(UserDefaults::standard(), parent)
{
}

SettingsModel::SettingsModel(UserDefaults &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    // The two order keys are not in specs(), but they are observed as well so that changes to them
    // are announced too.
    QStringList keys{treeOrderKey, favoritesOrderKey};
    for (const SettingSpec &spec : specs())
        keys.append(spec.key);
    for (const QString &key : keys) {
        // The reading is recorded before observing, so the first notification for a key is
        // compared against its value at construction.
        m_lastValues.insert(key, readCurrent(key));
        m_observers.append(m_store.observe(key, [this](const QString &changedKey) {
            // Store callbacks may come from any thread. On the model's thread the change is
            // handled at once; otherwise it is queued onto the model's thread, so changed() is
            // emitted there either way.
            if (QThread::currentThread() == thread())
                storeDidChange(changedKey);
            else
                QMetaObject::invokeMethod(
                    this, [this, changedKey] { storeDidChange(changedKey); }, Qt::QueuedConnection);
        }));
    }
    // Saving-state reports are always queued, even when they come from the model's own thread.
    m_observers.append(m_store.observeSaving(
        [this] { QMetaObject::invokeMethod(this, &SettingsModel::savingChanged, Qt::QueuedConnection); }));
}

QString SettingsModel::saveProblem() const { return m_store.saveProblem(); }

SettingsModel::~SettingsModel()
{
    // Every id collected in the constructor, including the saving observer, is unregistered,
    // because those callbacks capture this.
    for (quint64 id : std::as_const(m_observers))
        m_store.removeObserver(id);
}

QVariant SettingsModel::readCurrent(const QString &key) const
{
    // The tree order is compared in encoded form. A stored entry that fails to decode therefore
    // reads, and is compared, as the encoded default order.
    if (key == treeOrderKey)
        return TreeOrderItem2::encodeList(treeOrder());
    // The favourites order is compared raw, exactly as stored.
    if (key == favoritesOrderKey)
        return m_store.object(key);
    const std::optional<SettingSpec> found = spec(key);
    // Keys outside the table read as an invalid QVariant.
    return found ? effectiveValue(*found, m_store.object(key)) : QVariant();
}

QVariant SettingsModel::value(const QString &key) const
{
    const std::optional<SettingSpec> found = spec(key);
    return found ? effectiveValue(*found, m_store.object(key)) : QVariant();
}

// Writes even when the value equals the stored one. Whether anything is announced is decided later
// by storeDidChange.
void SettingsModel::setValue(const QString &key, const QVariant &value)
{
    const std::optional<SettingSpec> found = spec(key);
    if (!found)
        return;
    switch (found->type) {
    case SettingSpec::Type::Bool: m_store.set(key, value.toBool()); break;
    // Ints are stored as qint64 with no range check here; effectiveValue applies the range when
    // the value is read back.
    case SettingSpec::Type::Int: m_store.set(key, qint64(value.toLongLong())); break;
    case SettingSpec::Type::Double: m_store.set(key, value.toDouble()); break;
    case SettingSpec::Type::String: m_store.set(key, value.toString()); break;
    }
}

QList<TreeOrderItem2> SettingsModel::treeOrder() const
{
    const QVariant stored = m_store.object(treeOrderKey);
    // Only a byte array is decoded. Any other type, or data that decodeList rejects, gives
    // defaultTreeOrder().
    if (stored.typeId() == QMetaType::QByteArray) {
        if (auto decoded = TreeOrderItem2::decodeList(stored.toByteArray()))
            return *decoded;
    }
    return defaultTreeOrder();
}

void SettingsModel::setTreeOrder(const QList<TreeOrderItem2> &order)
{
    // The shared order's cache follows the key by itself.
    m_store.set(treeOrderKey, TreeOrderItem2::encodeList(order));
}

void SettingsModel::storeDidChange(const QString &key)
{
    const QVariant current = readCurrent(key);
    auto last = m_lastValues.find(key);
    // A key with no recorded reading is always announced; a reading equal to the recorded one is
    // not.
    if (last != m_lastValues.end() && *last == current)
        return;
    m_lastValues.insert(key, current);
    emit changed(key);
}
