#pragma once

#include "SettingsTable.h"
#include "TreeOrderItem2.h"

#include <QHash>
#include <QObject>
#include <QVariant>

#include <optional>

class UserDefaults;

// The settings of the settings window, bound to the user defaults: every control reads its value
// here and writes it here, and changed(key) tells every view that shows a setting when its value
// changed, whoever changed it (a control, the options bar of the panel, the synchronisation,
// another process).
//
// A stored value of the wrong type or out of range reads as the default and stays stored as it
// is until the user sets a new value. changed() is sent only when the value as read differs from
// the one read before (a write of the same value announces nothing). It is sent on the model's
// thread: at once for writes made there, queued for writes from other threads.
class SettingsModel : public QObject
{
    Q_OBJECT

public:
    // The key under which the section order is announced (its value: treeOrder()).
    static inline const QString treeOrderKey = Settings::treeOrder.key();
    static inline const QString favoritesOrderKey = Settings::favoritesOrder.key();
    // The switch of the automatic update checks; the updater reads it (default true).
    static inline const QString automaticUpdateChecksKey = Settings::checkForUpdatesAutomatically.key();

    // Bound to UserDefaults::standard() as it is when the model is made.
    explicit SettingsModel(QObject *parent = nullptr);
    SettingsModel(UserDefaults &store, QObject *parent = nullptr);
    ~SettingsModel() override;

    // The settings the window edits (SettingSpec: key, type, default, range or accepted values),
    // taken from the program's table of settings.
    static const QList<SettingSpec> &specs();
    static std::optional<SettingSpec> spec(const QString &key);
    // The value a stored value reads as: the stored value converted to the key's declared type when it
    // is usable, else the default.
    static QVariant effectiveValue(const SettingSpec &spec, const QVariant &stored);

    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const { return value(key).toBool(); }
    int intValue(const QString &key) const { return value(key).toInt(); }
    double doubleValue(const QString &key) const { return value(key).toDouble(); }
    QString stringValue(const QString &key) const { return value(key).toString(); }
    // The same for a row of the settings table.
    bool value(const BoolSetting &setting) const { return boolValue(setting.key()); }
    int value(const IntSetting &setting) const { return intValue(setting.key()); }
    double value(const DoubleSetting &setting) const { return doubleValue(setting.key()); }
    QString value(const StringSetting &setting) const { return stringValue(setting.key()); }

    // Stores the value (converted to the key's declared type) at once. Unknown keys are refused.
    void setValue(const QString &key, const QVariant &value);
    void setValue(const BoolSetting &setting, bool value) { setValue(setting.key(), value); }
    void setValue(const IntSetting &setting, qint64 value) { setValue(setting.key(), value); }
    void setValue(const DoubleSetting &setting, double value) { setValue(setting.key(), value); }
    void setValue(const StringSetting &setting, const QString &value) { setValue(setting.key(), value); }

    // The stored section order (the default order when missing or unreadable).
    QList<TreeOrderItem2> treeOrder() const;
    void setTreeOrder(const QList<TreeOrderItem2> &order);

    UserDefaults &store() const { return m_store; }
    // Why changes cannot be saved now (no space left, a read-only folder); empty while they can.
    // Changes are kept meanwhile and saved once they can be.
    QString saveProblem() const;

signals:
    void changed(const QString &key);
    // Saving started failing or works again (on the model's thread).
    void savingChanged();

private:
    void storeDidChange(const QString &key);
    QVariant readCurrent(const QString &key) const;

    UserDefaults &m_store;
    QList<quint64> m_observers;
    QHash<QString, QVariant> m_lastValues; // the value as last announced, per key
};
