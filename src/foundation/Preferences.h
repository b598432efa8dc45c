#pragma once

#include "NetworkEntry2.h"
#include "PreferencesCopy.h"
#include "SettingsTable.h"
#include "TreeOrderItem2.h"
#include "UserDefaults.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A setting stored as JSON data under one user-defaults key, decoded on demand and kept until
// the store changes (any write through the user defaults, by anybody, makes the next read decode
// again). A key that is missing, holds no data, or holds data that does not decode yields
// `defaultValue`, which is kept as well. For an optional T, "not decoded yet" and "decoded to no
// value" are distinct states. Safe from any thread.
//
// By default it reads UserDefaults::standard(), whichever store is installed at the time; pass a
// store to bind it to that one instead (it must outlive the setting).
template<typename T>
class DecodedSetting
{
public:
    using Decoder = std::function<std::optional<T>(const QByteArray &json)>;

    // The default is copied rather than moved in: moving a disengaged optional list out of a
    // temporary makes GCC 12 warn, wrongly, that it may be used uninitialised (with the thread
    // sanitizer at -O1 and -O3).
    DecodedSetting(const QString &key, const T &defaultValue, Decoder decode, UserDefaults *store = nullptr)
        : key(key)
        , defaultValue(defaultValue)
        , m_decode(std::move(decode))
        , m_fixedStore(store)
    {
    }
    DecodedSetting(const DecodedSetting &) = delete;
    DecodedSetting &operator=(const DecodedSetting &) = delete;

    const QString key;
    const T defaultValue;

    T value()
    {
        UserDefaults &store = m_fixedStore ? *m_fixedStore : UserDefaults::standard();
        quint64 version = 0;
        const QVariant stored = store.object(key, &version);
        {
            QMutexLocker locker(&m_lock);
            // The version is the store's own: another store installed in its place never matches.
            if (m_cached && m_cachedVersion == version)
                return *m_cached;
        }
        // Decoded with no lock held; a thread that decodes the same version at once stores the
        // same value.
        // The default is put in place in the optional itself rather than chosen between the two
        // by a conditional expression: GCC 12 at -O2 follows the one, not the other (it warns that
        // the optional list it would make may be used uninitialised).
        std::optional<T> decoded;
        if (stored.typeId() == QMetaType::QByteArray)
            decoded = m_decode(stored.toByteArray());
        if (!decoded)
            decoded.emplace(defaultValue);
        QMutexLocker locker(&m_lock);
        m_cached = decoded;
        m_cachedVersion = version;
        return *std::move(decoded);
    }

private:
    Decoder m_decode;
    UserDefaults *const m_fixedStore;
    QMutex m_lock;
    std::optional<T> m_cached;
    quint64 m_cachedVersion = 0;
};

// The settings of the program: typed readers of the user defaults, each called with a row of
// the settings table (SettingsTable.h) that gives its key and default (nothing registers
// defaults), and the three JSON-coded lists.
//
// Conversion of the typed readers (the value is never written back):
//  - a Boolean accepts a stored boolean, or a number equal to 0 or 1;
//  - a Double accepts a stored number (integer, real, or boolean as 0/1) that a double holds
//    exactly;
//  - an integer accepts a stored number with an exact integer value;
//  - strings, data, dates, lists and dictionaries never convert; the default is returned.
class Preferences
{
public:
    static Preferences &shared();

    DecodedSetting<QList<TreeOrderItem2>> treeOrderSetting;           // Settings::treeOrder
    DecodedSetting<std::optional<QList<QUrl>>> favoritesOrderSetting; // Settings::favoritesOrder
    DecodedSetting<QList<NetworkEntry2>> netHistorySetting;           // Settings::netHistory

    // The setting of a row of the settings table, its default when missing or unusable (no range
    // is checked here).
    static bool value(const BoolSetting &setting) { return boolSetting(setting.key(), setting.defaultValue); }
    static double value(const DoubleSetting &setting) { return doubleSetting(setting.key(), setting.defaultValue); }
    static qint64 value(const IntSetting &setting) { return intSetting(setting.key(), setting.defaultValue); }
    // The stored string, or absent when the key holds no string (the row's default is not used).
    static std::optional<QString> storedString(const StringSetting &setting) { return stringSetting(setting.key()); }

    static bool boolSetting(const QString &key, bool defaultValue);
    static double doubleSetting(const QString &key, double defaultValue);
    static qint64 intSetting(const QString &key, qint64 defaultValue);
    // The stored string, or absent when the key holds no string (no conversion).
    static std::optional<QString> stringSetting(const QString &key);

    // Settings::themeColorIndex as an integer, else its default.
    static int themeColorIndex();
    // Settings::dialogCompanionWidth as a Double, else its default (not clamped here).
    static double dialogCompanionWidth();
    // The 15 section switches with their defaults.
    static PreferencesCopy sectionVisibility();

    // Store the JSON of the list under "treeOrderByType2" / "favoritesOrder" (no order is JSON
    // null). The matching setting's cache is dropped before the call returns.
    static void setTreeOrder(const QList<TreeOrderItem2> &items);
    static void setFavoritesOrder(const std::optional<QList<QUrl>> &urls);

    // The pure conversion rules, for the readers and their tests.
    static std::optional<bool> toBool(const QVariant &stored);
    static std::optional<double> toDouble(const QVariant &stored);
    static std::optional<qint64> toInt(const QVariant &stored);

    static std::optional<std::optional<QList<QUrl>>> decodeFavoritesOrder(const QByteArray &json);
    static QByteArray encodeFavoritesOrder(const std::optional<QList<QUrl>> &urls);

private:
    Preferences();
};

// The folder filters (hidden folders, applications and packages, archives), same conversion.
bool showAppDirectoriesSetting(); // Settings::showAppDirectories
bool showZipDirectoriesSetting(); // Settings::showZipDirectories
bool showHiddenDirsSetting();     // Settings::showHiddenDirs
// Whether the application and cloud containers are merged into their listings.
bool containersInICloudSetting(); // Settings::containersInICloud
