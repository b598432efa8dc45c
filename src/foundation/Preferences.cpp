/*
 * Reads typed settings from the installed user defaults through three pure conversion rules: a
 * stored value of the wrong kind, or one that does not fit exactly, falls back to the caller's
 * default and is never coerced. The shared Preferences object holds the three DecodedSetting
 * caches for the JSON lists, each bound to its key, default and decoder. The setters encode a list
 * and then write or remove its key. Because any write through the defaults makes the next read
 * decode again, the matching cache picks up the change.
 */
#include "Preferences.h"

#include "StoredJson.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

// The store is looked up on every call, so a store installed later, as in tests, is picked up.
UserDefaults &sharedDefaults() { return UserDefaults::standard(); }

// This is 2^63 exactly, the first value past qint64's range, and a double holds it exactly.
constexpr double twoTo63 = 9223372036854775808.0;

} // namespace

Preferences &Preferences::shared()
{
    static Preferences *preferences = new Preferences; // thread-safe once; never destroyed
    return *preferences;
}

Preferences::Preferences()
    : treeOrderSetting(Settings::treeOrder.key(), defaultTreeOrder(), &TreeOrderItem2::decodeList)
    , favoritesOrderSetting(Settings::favoritesOrder.key(), std::nullopt, &Preferences::decodeFavoritesOrder)
    , netHistorySetting(Settings::netHistory.key(), QList<NetworkEntry2>(), &NetworkEntry2::decodeList)
{
}

// --- conversion rules

std::optional<bool> Preferences::toBool(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool: return stored.toBool();
    case QMetaType::LongLong: {
        const qint64 number = stored.toLongLong();
        // Only 0 and 1 convert; 2 or -1 is rejected rather than read as true.
        if (number == 0 || number == 1)
            return number == 1;
        return std::nullopt;
    }
    case QMetaType::Double: {
        const double number = stored.toDouble();
        if (number == 0.0 || number == 1.0)
            return number == 1.0;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<double> Preferences::toDouble(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool: return stored.toBool() ? 1.0 : 0.0;
    case QMetaType::LongLong: {
        const qint64 number = stored.toLongLong();
        const double converted = double(number);
        // 2^63 is out of range for the way back; anything that rounded is not exact.
        if (converted >= twoTo63 || qint64(converted) != number)
            return std::nullopt;
        return converted;
    }
    // A stored double is returned as it is, with no finiteness check.
    case QMetaType::Double: return stored.toDouble();
    default: return std::nullopt;
    }
}

std::optional<qint64> Preferences::toInt(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool: return stored.toBool() ? 1 : 0;
    case QMetaType::LongLong: return stored.toLongLong();
    case QMetaType::Double: {
        const double number = stored.toDouble();
        // The value must be finite, whole and in [-2^63, 2^63): 3.0 gives 3, while 3.5 and 1e19
        // are rejected. -2^63 itself passes, since it is exactly qint64's minimum.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -twoTo63 || number >= twoTo63)
            return std::nullopt;
        return qint64(number);
    }
    default: return std::nullopt;
    }
}

// --- typed readers

bool Preferences::boolSetting(const QString &key, bool defaultValue)
{
    return toBool(sharedDefaults().object(key)).value_or(defaultValue);
}

double Preferences::doubleSetting(const QString &key, double defaultValue)
{
    return toDouble(sharedDefaults().object(key)).value_or(defaultValue);
}

qint64 Preferences::intSetting(const QString &key, qint64 defaultValue)
{
    return toInt(sharedDefaults().object(key)).value_or(defaultValue);
}

std::optional<QString> Preferences::stringSetting(const QString &key)
{
    const QVariant stored = sharedDefaults().object(key);
    // Only a stored string qualifies; a number is not turned into text.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

int Preferences::themeColorIndex()
{
    const std::optional<qint64> index = toInt(sharedDefaults().object(Settings::themeColorIndex.key()));
    // A value that converts but does not fit an int also falls back; for example, 2^40 gives the
    // row's default.
    if (!index || *index < std::numeric_limits<int>::min() || *index > std::numeric_limits<int>::max())
        return int(Settings::themeColorIndex.defaultValue);
    return int(*index);
}

double Preferences::dialogCompanionWidth() { return value(Settings::dialogCompanionWidth); }

PreferencesCopy Preferences::sectionVisibility()
{
    PreferencesCopy copy;
    copy.showFavorites = value(Settings::showFavorites);
    copy.showHome = value(Settings::showHome);
    copy.showHD = value(Settings::showHD);
    copy.showED = value(Settings::showED);
    copy.showND = value(Settings::showND);
    copy.showRemote = value(Settings::showRemote);
    copy.showICloud = value(Settings::showICloud);
    copy.showCS = value(Settings::showCS);
    copy.showRecents = value(Settings::showRecents);
    copy.showTags = value(Settings::showTags);
    copy.showTextTags = value(Settings::showTextTags);
    copy.showRatings = value(Settings::showRatings);
    copy.showSearches = value(Settings::showSearches);
    copy.showTrash = value(Settings::showTrash);
    copy.showIDevices = value(Settings::showIDevices);
    return copy;
}

// --- the JSON lists

std::optional<std::optional<QList<QUrl>>> Preferences::decodeFavoritesOrder(const QByteArray &json)
{
    // A parse failure means "not decoded", so DecodedSetting uses its default.
    const std::optional<QJsonValue> value = StoredJson::parse(json);
    if (!value)
        return std::nullopt;
    // JSON null is a successful decode to no order: the outer optional is engaged and the inner
    // one is empty, which keeps it apart from a failure.
    if (value->isNull())
        return std::optional<QList<QUrl>>(); // decoded: no order
    if (!value->isArray())
        return std::nullopt;
    QList<QUrl> urls;
    for (const QJsonValue &element : value->toArray()) {
        const std::optional<QUrl> url = StoredJson::toUrl(element);
        // One unreadable URL rejects the whole list, not just that element.
        if (!url)
            return std::nullopt;
        urls.append(*url);
    }
    return std::optional<QList<QUrl>>(urls);
}

QByteArray Preferences::encodeFavoritesOrder(const std::optional<QList<QUrl>> &urls)
{
    // No order is written as JSON null, which decodeFavoritesOrder reads back as an engaged but
    // empty result.
    if (!urls)
        return StoredJson::encode(QJsonValue(QJsonValue::Null));
    QJsonArray array;
    for (const QUrl &url : *urls)
        array.append(StoredJson::fromUrl(url));
    return StoredJson::encode(array);
}

void Preferences::setTreeOrder(const QList<TreeOrderItem2> &items)
{
    // Encoding these records cannot fail; an empty result would mean it did, and then the key
    // is removed so readers fall back to the default.
    const QByteArray json = TreeOrderItem2::encodeList(items);
    if (json.isEmpty())
        sharedDefaults().remove(Settings::treeOrder.key());
    else
        sharedDefaults().set(Settings::treeOrder.key(), json);
}

void Preferences::setFavoritesOrder(const std::optional<QList<QUrl>> &urls)
{
    const QByteArray json = encodeFavoritesOrder(urls);
    // An empty encoding removes the key, so readers fall back to the default of no order.
    if (json.isEmpty())
        sharedDefaults().remove(Settings::favoritesOrder.key());
    else
        sharedDefaults().set(Settings::favoritesOrder.key(), json);
}

// --- folder filters

bool showAppDirectoriesSetting() { return Preferences::value(Settings::showAppDirectories); }

bool showZipDirectoriesSetting() { return Preferences::value(Settings::showZipDirectories); }

bool showHiddenDirsSetting() { return Preferences::value(Settings::showHiddenDirs); }

bool containersInICloudSetting() { return Preferences::value(Settings::containersInICloud); }
