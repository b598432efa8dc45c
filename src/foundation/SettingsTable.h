#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The settings the program reads from the user defaults, each written once: its key, the type it
// is stored as and the value read when the key is missing or unusable; for the ones the settings
// window edits also the range of usable numbers or the accepted strings. The typed readers
// (Preferences::value) and the settings window's model (SettingsModel::specs) both take them
// from here.

struct BoolSetting
{
    const char *name;
    bool defaultValue;

    QLatin1StringView key() const { return QLatin1StringView(name); }
};

// Numbers: a range is given only where the settings window checks it (minimum < maximum); the
// readers clamp or check as their use asks.
template<typename Number>
struct NumberSetting
{
    const char *name;
    Number defaultValue;
    double minimum = 0;
    double maximum = 0;

    QLatin1StringView key() const { return QLatin1StringView(name); }
};
using IntSetting = NumberSetting<qint64>;
using DoubleSetting = NumberSetting<double>;

// A string: its default may depend on the machine, so it is made when asked for; `choices`, when
// given, lists the accepted values (else any non-empty string is accepted).
struct StringSetting
{
    const char *name;
    QString (*defaultValue)();
    QStringList (*choices)() = nullptr;

    QLatin1StringView key() const { return QLatin1StringView(name); }
};

// A value stored as data: the JSON lists that Preferences decodes (DecodedSetting, whose default
// is the decoder's) and the settings window's saved frame.
struct DataSetting
{
    const char *name;

    QLatin1StringView key() const { return QLatin1StringView(name); }
};

// One setting as the settings window handles it: the rows above without their C++ type.
struct SettingSpec
{
    enum class Type { Bool, Int, Double, String };

    QString key;
    Type type = Type::Bool;
    QVariant defaultValue;
    double minimum = 0;
    double maximum = 0;
    QStringList choices; // for strings: the accepted values (empty: any string)

    bool hasRange() const { return minimum < maximum; }

    static SettingSpec of(const BoolSetting &setting);
    static SettingSpec of(const IntSetting &setting);
    static SettingSpec of(const DoubleSetting &setting);
    static SettingSpec of(const StringSetting &setting);
};

namespace Settings {

// The section switches of the tree.
inline constexpr BoolSetting showFavorites{"showFavorites", true};
inline constexpr BoolSetting showHome{"showHome", true};
inline constexpr BoolSetting showHD{"showHD", true};
inline constexpr BoolSetting showED{"showED", true};
inline constexpr BoolSetting showND{"showND", true};
inline constexpr BoolSetting showRemote{"showRemote", true};
inline constexpr BoolSetting showICloud{"showICloud", true};
inline constexpr BoolSetting showCS{"showCS", true};
inline constexpr BoolSetting showRecents{"showRecents", true};
inline constexpr BoolSetting showTags{"showTags", true};
inline constexpr BoolSetting showTextTags{"showTextTags", false};
inline constexpr BoolSetting showRatings{"showRatings", false};
inline constexpr BoolSetting showSearches{"showSearches", false};
inline constexpr BoolSetting showTrash{"showTrash", false};
inline constexpr BoolSetting showIDevices{"showIDevices", true};

// Which sections open expanded.
inline constexpr BoolSetting expandFavorites{"expandFavorites", false};
inline constexpr BoolSetting expandHome{"expandHome", true};
inline constexpr BoolSetting expandICloud{"expandICloud", false};
inline constexpr BoolSetting expandCS{"expandCS", false};
inline constexpr BoolSetting expandTags{"expandTags", false};
inline constexpr BoolSetting expandRatings{"expandRatings", false};
inline constexpr BoolSetting expandSearches{"expandSearches", false};

// The tree's look and behaviour.
inline constexpr DoubleSetting fontSize{"fontSize", 0.0, -1, 8};
inline constexpr DoubleSetting treeGap{"treeGap", 0.0, -2, 6};
inline constexpr BoolSetting boldTreeNodes{"boldTreeNodes", false};
inline constexpr BoolSetting showTreeHScroll{"showTreeHScroll", false};
inline constexpr BoolSetting truncateFoldersAtEnd{"truncateFoldersAtEnd", true};
inline constexpr BoolSetting showIndentGuides{"showIndentGuides", false};
inline constexpr BoolSetting showFolderIcon{"showFolderIcon", true};
inline constexpr BoolSetting showFolderColor{"showFolderColor", false};
inline constexpr BoolSetting foldersInheritColor{"foldersInheritColor", false};
inline constexpr BoolSetting reorderFavorites{"reorderFavorites", false};
inline constexpr BoolSetting autoScrollTree{"autoScrollTree", true};
inline constexpr BoolSetting autoExpandTree{"autoExpandTree", true};
inline constexpr BoolSetting shareTreeState{"shareTreeState", false};

// The folder filters, and whether containers are merged into their listings.
inline constexpr BoolSetting showAppDirectories{"showAppDirectories", false};
inline constexpr BoolSetting showZipDirectories{"showZipDirectories", true};
inline constexpr BoolSetting showHiddenDirs{"showHiddenDirs", false};
inline constexpr BoolSetting containersInICloud{"containersInICloud", true};

// The folder the tree shows as Home when set to a non-empty string; else the account's home.
inline QString homePathDefault() { return QString(); }
inline constexpr StringSetting homePath{"homePath", homePathDefault};

// The companion panel's width in points (not clamped here).
inline constexpr DoubleSetting dialogCompanionWidth{"dialogCompanionWidth", 240.0};

// The application and its settings window.
inline constexpr IntSetting themeColorIndex{"themeColorIndex", 17, 0, 17};
QStringList preferredSchemeChoices(); // "None", "Light", "Dark"
inline QString preferredSchemeDefault() { return QStringLiteral("None"); }
inline constexpr StringSetting preferredScheme{"preferredScheme", preferredSchemeDefault, preferredSchemeChoices};
// The default is the terminal found on this machine (defaultTerminalPath()).
QString terminalAppPathDefault();
inline constexpr StringSetting terminalAppPath{"terminalAppPath", terminalAppPathDefault};
inline constexpr IntSetting settingsSelectedTab{"settingsSelectedTab", 0};
// The settings window's frame as its widget saves it.
inline constexpr DataSetting settingsFrame{"NubiSettingsFrame"};
inline constexpr BoolSetting iCloudSync{"iCloudSync", false};
inline constexpr BoolSetting checkForUpdatesAutomatically{"checkForUpdatesAutomatically", true};
// Seconds since 1970 of the last automatic update check.
inline constexpr DoubleSetting lastUpdateCheckTime{"lastUpdateCheckTime", 0.0};

// The lists kept as JSON: the order of the tree's sections, the manual order of Favorites (JSON
// null: alphabetical) and the network places seen.
inline constexpr DataSetting treeOrder{"treeOrderByType2"};
inline constexpr DataSetting favoritesOrder{"favoritesOrder"};
inline constexpr DataSetting netHistory{"netHistory2"};

// The settings the cloud synchronisation carries between machines, with the checks each value
// from the cloud passes (type, range, accepted strings); the section order (treeOrder) travels
// with them but is merged rather than checked here.
const QList<SettingSpec> &synchronized();

} // namespace Settings
