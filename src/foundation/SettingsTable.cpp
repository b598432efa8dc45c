/*
 * Turns each typed setting row of the header into a SettingSpec, the untyped form that the
 * settings window and the synchronisation checks use, and builds the synchronised list from those
 * rows. Each of() copies key, type and default; numbers keep their range and strings their
 * accepted values.
 */
#include "SettingsTable.h"

#include "SpecialFolders.h"

SettingSpec SettingSpec::of(const BoolSetting &setting)
{
    // A Bool has no range: minimum and maximum both 0 make hasRange() false.
    return {setting.key(), Type::Bool, setting.defaultValue, 0, 0, {}};
}

SettingSpec SettingSpec::of(const IntSetting &setting)
{
    // Read as an int by the settings window.
    return {setting.key(), Type::Int, int(setting.defaultValue), setting.minimum, setting.maximum, {}};
}

SettingSpec SettingSpec::of(const DoubleSetting &setting)
{
    // The range passes unchanged: fontSize (-1, 8) gets hasRange() true, lastUpdateCheckTime (0,
    // 0) false.
    return {setting.key(), Type::Double, setting.defaultValue, setting.minimum, setting.maximum, {}};
}

SettingSpec SettingSpec::of(const StringSetting &setting)
{
    // The default and choices are made by calling the row's functions now, so the spec holds this
    // machine's values at conversion time.
    return {
        setting.key(), Type::String, setting.defaultValue(), 0, 0, setting.choices ? setting.choices() : QStringList()};
}

namespace Settings {

QStringList preferredSchemeChoices()
{
    return {QStringLiteral("None"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

QString terminalAppPathDefault() { return defaultTerminalPath(); }

// Built on the first call and kept; the preferredScheme default and choices are fixed from then
// on.
const QList<SettingSpec> &synchronized()
{
    static const QList<SettingSpec> specs{
        SettingSpec::of(showFavorites),    SettingSpec::of(showHome),
        SettingSpec::of(showHD),           SettingSpec::of(showED),
        SettingSpec::of(showND),           SettingSpec::of(showRemote),
        SettingSpec::of(showICloud),       SettingSpec::of(showCS),
        SettingSpec::of(expandFavorites),  SettingSpec::of(expandHome),
        SettingSpec::of(expandICloud),     SettingSpec::of(expandCS),
        SettingSpec::of(autoScrollTree),   SettingSpec::of(autoExpandTree),
        SettingSpec::of(reorderFavorites), SettingSpec::of(boldTreeNodes),
        SettingSpec::of(showTreeHScroll),  SettingSpec::of(truncateFoldersAtEnd),
        SettingSpec::of(showIndentGuides), SettingSpec::of(showFolderIcon),
        SettingSpec::of(showFolderColor),  SettingSpec::of(foldersInheritColor),
        SettingSpec::of(fontSize),         SettingSpec::of(treeGap),
        SettingSpec::of(themeColorIndex),  SettingSpec::of(preferredScheme),
    };
    return specs;
}

} // namespace Settings
