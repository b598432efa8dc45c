#include "SettingsTable.h"

#include "SpecialFolders.h"

SettingSpec SettingSpec::of(const BoolSetting &setting)
{
    return {setting.key(), Type::Bool, setting.defaultValue, 0, 0, {}};
}

SettingSpec SettingSpec::of(const IntSetting &setting)
{
    // Read as an int by the settings window.
    return {setting.key(), Type::Int, int(setting.defaultValue), setting.minimum, setting.maximum, {}};
}

SettingSpec SettingSpec::of(const DoubleSetting &setting)
{
    return {setting.key(), Type::Double, setting.defaultValue, setting.minimum, setting.maximum, {}};
}

SettingSpec SettingSpec::of(const StringSetting &setting)
{
    return {
        setting.key(), Type::String, setting.defaultValue(), 0, 0, setting.choices ? setting.choices() : QStringList()};
}

namespace Settings {

QStringList preferredSchemeChoices()
{
    return {QStringLiteral("None"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

QString terminalAppPathDefault() { return defaultTerminalPath(); }

} // namespace Settings
