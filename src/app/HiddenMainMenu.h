#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>

// The application's standard shortcuts, which a menu bar would carry on other desktops: Close
// and Quit, and the Edit commands for the focused text field. The program shows no menu bar, so
// the items are kept as a table and one application-wide event filter turns their keys into
// their actions. A key pressed in an open menu first triggers that menu's item with the same
// shortcut (Ctrl+, in the tray menu opens the settings).
class HiddenMainMenu : public QObject
{
    Q_OBJECT

public:
    struct Item
    {
        QString menu;  // "" (the application menu) or "Edit"
        QString title; // empty for a separator
        QKeySequence key;
        QByteArray action; // "performClose", "terminate", or the focused widget's slot
    };

    static QList<Item> items();

    explicit HiddenMainMenu(QObject *parent = nullptr);
    ~HiddenMainMenu() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool perform(const QByteArray &action);
};

// Tells the crash reporter's hang filter which menus are open: every QMenu of the process
// counts from the moment it is shown until it is hidden (tray menu, context menus, submenus).
class MenuTracking : public QObject
{
    Q_OBJECT

public:
    explicit MenuTracking(QObject *parent = nullptr);
    ~MenuTracking() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
