#pragma once

#include "DirItem.h"
#include "VolumeEjector.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class MyOutlineView;
class QAction;
class QMenu;
class QPoint;
class QWidget;
class TagMenuButton;
class TreeViewController;
class TreeViewItem;

// The row a context menu acts on: its node, the parent node of the row (none at the top) and
// the row's depth (0 for a top-level row).
struct MenuTarget
{
    DirItemPtr node;
    DirItemPtr parent;
    int level = 0;
};

// Whether a row may have a context menu: only in companion mode, and only for rows that can be
// a folder destination (not a section, a non-enumerable entry, a remote connection or device,
// a tag, rating or saved search, "recent", nor anything that is no local file).
bool offersContextMenu(const DirItem &node, bool companionMode);

// The URL a row stands for when copied or dragged: the folder a favourite points to, else the
// row's own URL.
QUrl rowFileUrl(const MenuTarget &target);

// The context menu of a folder row and the commands it runs. The commands read the target when
// they run (after the menu has closed); every platform facility goes through its current layer
// (Clipboard, FolderOpener, VolumeEjector, openInTerminal), so tests install recording ones.
class TreeContextMenu : public QObject
{
    Q_OBJECT

public:
    // What the commands tell the outline and the user: the tag dots to repaint after a colour
    // changed (by default nothing), the alert for a failed eject (by default
    // showEjectFailureAlert()), and the notice for any other command that could not be done
    // (what failed, why; by default showFailureNotice()). An answer that comes after the menu
    // has gone (an eject, a folder opened elsewhere) is still told.
    class Notices
    {
    public:
        virtual ~Notices() = default;
        virtual void refreshTagDots();
        virtual void showEjectFailure(const EjectFailure &failure);
        virtual void showFailure(const QString &text, const QString &detail);
    };

    // `notices`: none tells the defaults.
    TreeContextMenu(MenuTarget target, std::shared_ptr<Notices> notices, QObject *parent = nullptr);

    const MenuTarget &target() const { return m_target; }

    // A menu for `target` that owns its commands (the caller owns the menu).
    static QMenu *createMenu(MenuTarget target, std::shared_ptr<Notices> notices, QWidget *parent = nullptr);

    // Builds the menu (owned by the caller); its actions call the commands below while this
    // object lives.
    QMenu *buildMenu(QWidget *parent = nullptr);

    // --- the commands ---
    void openElsewhere();
    void openTerminalHere();
    // Ejects the node's volume; `button` (a row's eject button, may be null) is disabled while
    // the eject runs.
    void ejectVolume(QWidget *button = nullptr);
    void addToFav();
    void removeFromFav();
    void copy();
    void copyAsPath();
    void toggleTag(TagMenuButton *button);
    void toggleTextTag(QAction *item);

    // The default eject failure alert.
    static void showEjectFailureAlert(const EjectFailure &failure);

private:
    QUrl resolvedDirectoryUrl() const;
    // The row's folder as the user's messages name it.
    QString shownFolderName() const;

    MenuTarget m_target;
    std::shared_ptr<Notices> m_notices;
};

// The depth of an item's row in an outline (0 for a top-level row, -1 when it has no row).
int rowLevel(const MyOutlineView &outline, const TreeViewItem &item);

// Opens the context menu of `item`'s row of `controller`'s outline at `globalPos` (the menu
// deletes itself when closed) and returns it; none when the row has no menu: outside companion
// mode and for rows that cannot be a folder destination.
QMenu *showContextMenu(TreeViewController &controller, const TreeViewItem &item, const QPoint &globalPos);

// Gives `controller`'s outline its context menu: a right click (or the menu key) on a row opens
// showContextMenu() for it.
void installContextMenu(TreeViewController &controller);

// Ejects the volume of `item`'s row of `controller`'s outline (nothing for a row that is no
// volume); a failure is shown in an alert.
void ejectRow(TreeViewController &controller, const TreeViewItem &item);

// Gives `controller`'s outline its eject buttons: a click on a volume row's button ejects it.
void installEjectButtons(TreeViewController &controller);
