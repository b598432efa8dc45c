/*
 * Turns a fixed table of shortcuts into actions through an application-wide event filter, and
 * reports open menus to ModalState. HiddenMainMenu installs itself on qApp when constructed and
 * removes itself when destroyed. Each key press on a widget is first matched against the enabled
 * shortcuts of an open QMenu and then against items(), and perform carries out whatever action
 * matched. MenuTracking uses the same install-and-remove pattern to pass each QMenu's Show and
 * Hide events on to ModalState.
 */
#include "HiddenMainMenu.h"

#include "ModalState.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

// The table is rebuilt on every call. The separator has an empty action and an empty key, so it
// never matches a key press.
QList<HiddenMainMenu::Item> HiddenMainMenu::items()
{
    const QString edit = QStringLiteral("Edit");
    return {
        {QString(), QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), "performClose"},
        {QString(), QStringLiteral("Quit Trovel Nubi"), QKeySequence(Qt::CTRL | Qt::Key_Q), "terminate"},
        {edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
        {edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        {edit, QString(), QKeySequence(), QByteArray()},
        {edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        {edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        {edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        {edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
}

HiddenMainMenu::HiddenMainMenu(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

HiddenMainMenu::~HiddenMainMenu()
{
    // qApp can already be gone when this object is destroyed during shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool HiddenMainMenu::eventFilter(QObject *watched, QEvent *event)
{
    // A key press reaches the window object first and then its widget: act on the widget only.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // Wrapping the key combination in a QKeySequence lets it be compared directly with the table's
    // keys and with the actions' shortcuts.
    const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
    if (auto *menu = qobject_cast<QMenu *>(watched)) {
        for (QAction *action : menu->actions()) {
            if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
                // The menu is closed before its action is triggered, and returning true consumes
                // the key.
                menu->close();
                action->trigger();
                return true;
            }
        }
    }
    for (const Item &item : items()) {
        if (!item.action.isEmpty() && item.key == pressed)
            return perform(item.action);
    }
    return false;
}

bool HiddenMainMenu::perform(const QByteArray &action)
{
    if (action == "terminate") {
        QCoreApplication::quit();
        return true;
    }
    if (action == "performClose") {
        QWidget *window = QApplication::activeWindow();
        // With no active window there is nothing to close, and the key passes on.
        if (!window)
            return false;
        window->close();
        return true;
    }
    // The Edit commands go to the focused widget when it has them, as a responder chain would.
    QWidget *target = QApplication::focusWidget();
    // The slot must exist with no arguments, as in "copy()"; for example, a widget without undo()
    // lets Ctrl+Z pass on unhandled.
    if (!target || target->metaObject()->indexOfMethod(action + "()") < 0)
        return false;
    // A read-only field's slots would still change it: there only copying and selecting apply.
    const bool changesText = action != "copy" && action != "selectAll";
    // The key is consumed without acting. A widget that has no readOnly property reads as false
    // and is edited normally.
    if (changesText && target->property("readOnly").toBool())
        return true;
    return QMetaObject::invokeMethod(target, action.constData());
}

MenuTracking::MenuTracking(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

MenuTracking::~MenuTracking()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool MenuTracking::eventFilter(QObject *watched, QEvent *event)
{
    // The filter only observes: every event continues to its target.
    if (event->type() == QEvent::Show && qobject_cast<QMenu *>(watched))
        ModalState::menuBeganTracking(watched);
    else if (event->type() == QEvent::Hide && qobject_cast<QMenu *>(watched))
        ModalState::menuEndedTracking(watched);
    return false;
}
