/*
 * Builds the right-click menu of a folder row in the outline and runs the commands its items
 * trigger. createMenu makes a TreeContextMenu, builds the QMenu from the row's MenuTarget, then
 * parents the commands object to the menu, so both go away together. Commands read the target only
 * when they run. They report failures through a shared Notices object, which asynchronous answers
 * (folder opening, eject) capture by shared pointer so they can still report after the menu has
 * gone. installContextMenu and installEjectButtons connect the outline's signals, through a weak
 * controller pointer, to showContextMenu and ejectRow.
 */
#include "TreeContextMenu.h"

#include "Clipboard.h"
#include "DebugLog.h"
#include "DirTree.h"
#include "FailureNotice.h"
#include "FavoriteLinks.h"
#include "FileItem.h"
#include "FileNames.h"
#include "FolderOpener.h"
#include "ModalState.h"
#include "ModuleGlobals.h"
#include "MountTable.h"
#include "MyOutlineView.h"
#include "PaletteColors.h"
#include "SectionIds.h"
#include "SpecialFolders.h"
#include "TagColorRow.h"
#include "TagEditing.h"
#include "TimedProbe.h"
#include "TreeViewController.h"
#include "TreeViewItem.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QWidgetAction>

namespace {

// The commands object is the connection's context: once it is gone, the item does nothing.
QAction *addItem(QMenu *menu, const QString &title, const char *iconName, const QObject *commands,
                 std::function<void()> command)
{
    QAction *action = menu->addAction(QIcon::fromTheme(QString::fromLatin1(iconName)), title);
    // The command is moved into the slot. Because `commands` is the connection's context, Qt drops
    // the connection when that object is destroyed, and later triggers then call nothing.
    QObject::connect(action, &QAction::triggered, commands, [command = std::move(command)] { command(); });
    return action;
}

// A top-level row has no parent and so is never a favourite row.
bool isFavoriteRow(const MenuTarget &target)
{
    return target.parent && target.parent->nodeType == SectionId::favorites;
}

// Looks each number up by its decimal text in the label colour table and keeps the table order of
// the input. A number with no entry is skipped, so {2, 9}, with only "2" in the table, yields one
// colour.
QList<TagColor> colorsOf(const QList<qint64> &numbers)
{
    QList<TagColor> colors;
    const QMap<QString, int> &table = FileItem::labelColors();
    for (const qint64 number : numbers) {
        const auto found = table.constFind(QString::number(number));
        if (found != table.cend())
            colors.append(found.value());
    }
    return colors;
}

} // namespace

// Every check must pass. The cheap flags are tested first, and destinationUrl() is built only for
// a row that survived them.
bool offersContextMenu(const DirItem &node, bool companionMode)
{
    if (!companionMode || node.isEmpty)
        return false;
    if (node.isCategory || node.isNonEnumerable || node.isTagNode || node.isRatingNode || node.isSearchNode)
        return false;
    if (hasRemotePrefix(node.prefix))
        return false;
    return node.nodeType != SectionId::recent && node.destinationUrl().isLocalFile();
}

QUrl rowFileUrl(const MenuTarget &target)
{
    // A favourite row is a link, and its destination is the folder it points to. Any other row
    // uses its own original URL.
    return isFavoriteRow(target) ? target.node->destinationUrl() : target.node->originalUrl();
}

// The default has nothing to repaint. OutlineNotices overrides it to update the outline's
// viewport.
void TreeContextMenu::Notices::refreshTagDots() { }

void TreeContextMenu::Notices::showEjectFailure(const EjectFailure &failure) { showEjectFailureAlert(failure); }

void TreeContextMenu::Notices::showFailure(const QString &text, const QString &detail)
{
    showFailureNotice(text, detail);
}

TreeContextMenu::TreeContextMenu(MenuTarget target, std::shared_ptr<Notices> notices, QObject *parent)
    : QObject(parent)
    , m_target(std::move(target))
    , m_notices(notices ? std::move(notices) : std::make_shared<Notices>())
{
}

QMenu *TreeContextMenu::createMenu(MenuTarget target, std::shared_ptr<Notices> notices, QWidget *parent)
{
    // The commands are created without a parent because the menu does not exist yet. Reparenting
    // them to the menu afterwards ties their lifetime to it.
    auto *commands = new TreeContextMenu(std::move(target), std::move(notices));
    QMenu *menu = commands->buildMenu(parent);
    commands->setParent(menu);
    return menu;
}

QMenu *TreeContextMenu::buildMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const DirItem &node = *m_target.node;

    // The file manager by its own name ("Open in Files") once the desktop has said which it is.
    const QString fileManager = FolderOpener::current().fileManagerName();
    // An empty name (the desktop has not said which file manager it is) falls back to the generic
    // title.
    addItem(menu, fileManager.isEmpty() ? tr("Open in File Manager") : tr("Open in %1").arg(fileManager),
            "system-file-manager", this, [this] { openElsewhere(); });
    addItem(menu, tr("Open Terminal at Folder"), "utilities-terminal", this, [this] { openTerminalHere(); });
    menu->addSeparator();

    // The Eject item is disabled, not hidden, while an eject of this node is running, so a second
    // eject cannot start from the menu.
    if (node.isVolume && (node.isEjectable || node.isExternal)) {
        QAction *eject = addItem(menu, tr("Eject"), "media-eject", this, [this] { ejectVolume(); });
        eject->setEnabled(!node.isEjecting);
        menu->addSeparator();
    }

    // Favourites and Copy are offered only below the top level, but Copy as Path is offered for
    // every row.
    if (m_target.level > 0) {
        // Favourites items appear only when a favourites folder is known, and never for archives.
        if (favoritesFolderURL() && !node.isArchive) {
            const auto link = favoriteLinkFor(node);
            if (!link) {
                addItem(menu, tr("Add to Favorites"), "starred", this, [this] { addToFav(); });
            } else {
                QAction *remove =
                    addItem(menu, tr("Remove from Favorites"), "non-starred", this, [this] { removeFromFav(); });
                // A real folder inside the Favorites folder is no link: it is never removed.
                remove->setEnabled(link->isLink);
            }
            menu->addSeparator();
        }
        addItem(menu, tr("Copy"), "edit-copy", this, [this] { copy(); });
    }
    addItem(menu, tr("Copy as Path"), "insert-text", this, [this] { copyAsPath(); });
    menu->addSeparator();

    // Read with a bounded wait: the menu of a folder on a share that stopped answering opens all
    // the same, its tags shown as unreadable.
    const QUrl destination = node.destinationUrl();
    const TagsReading reading =
        TimedProbe::value<TagsReading>(QStringLiteral("tags:") + destination.toLocalFile(), 0.5, [destination] {
            return readFolderTags(destination);
        }).value_or(TagsReading{TagsState::Unreadable, {}});
    auto *row = new TagMenuView;
    for (TagMenuButton *button : row->buttons()) {
        button->setState(reading.tags.colorNumbers.contains(button->colorNumber()) ? TagButtonState::On
                                                                                   : TagButtonState::Off);
        // toggleTag reads the button's state after the click, which is the state the user asked
        // for.
        connect(button, &QAbstractButton::clicked, this, [this, button] { toggleTag(button); });
    }
    // Tags that cannot be written (no attributes here, or another program's form) are shown, not
    // offered for editing.
    row->setEnabled(reading.isWritable());
    if (!reading.isWritable()) {
        // A greyed row says why it is greyed.
        const QString why = reading.state == TagsState::Unsupported ? tr("This file system does not keep colour tags.")
                                                                    : unwritableTagsProblem(reading.state);
        row->setToolTip(why);
        row->setAccessibleDescription(why);
        for (TagMenuButton *button : row->buttons())
            button->setToolTip(why);
    }
    // The QWidgetAction embeds the colour row in the menu and takes ownership of the row widget.
    auto *tags = new QWidgetAction(menu);
    tags->setText(tr("Tags"));
    tags->setDefaultWidget(row);
    menu->addAction(tags);

    // The submenu is left out when neither the known text tag names nor the folder's own tags give
    // any name.
    const QStringList names = textTagMenuNames(FileItem::textTagNames(), reading.tags.textTags);
    if (!names.isEmpty()) {
        QMenu *submenu = menu->addMenu(tr("Text Tags"));
        for (const QString &name : names) {
            // "&" marks a mnemonic in a menu title; the tag's name itself travels as the data.
            QAction *item = submenu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            item->setData(name);
            item->setCheckable(true);
            item->setChecked(reading.tags.textTags.contains(name));
            // Text tags follow the same writability rule as the colour row.
            item->setEnabled(reading.isWritable());
            connect(item, &QAction::triggered, this, [this, item] { toggleTextTag(item); });
        }
    }
    return menu;
}

QUrl TreeContextMenu::resolvedDirectoryUrl() const
{
    const QString path = resolvedFolderPath(m_target.node->destinationUrl());
    // The path always ends in a slash, so "/a/b" becomes "/a/b/" and "/" stays as it is.
    return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

QString TreeContextMenu::shownFolderName() const
{
    const QString name = m_target.node->description();
    // The row's description is preferred; an empty one falls back to the plain path of its
    // destination.
    return noticeName(name.isEmpty() ? plainPath(m_target.node->destinationUrl()) : name);
}

namespace {

// Why a folder cannot be opened, for the user: it is gone, no folder, or cannot be entered.
QString unenterableFolderProblem(QString path)
{
    // "x/" of something that is no folder is found nowhere: the entry itself is asked.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Trailing slashes are stripped down to one character, so "/a/b//" becomes "/a/b", while "/"
    // is kept.
    const QFileInfo info(path);
    // Checks run from the most basic fact down: a path that exists and is a folder is taken to be
    // unreadable for lack of permission.
    if (!info.exists())
        return QCoreApplication::translate("Localizable", "The folder no longer exists.");
    if (!info.isDir())
        return QCoreApplication::translate("Localizable", "It is no longer a folder.");
    return QCoreApplication::translate("Localizable", "You don’t have permission to open the folder.");
}

} // namespace

void TreeContextMenu::openElsewhere()
{
    const QUrl folder = resolvedDirectoryUrl();
    const QString path = folder.toLocalFile();
    const QString failed = tr("“%1” could not be opened in the file manager.").arg(shownFolderName());
    // A path that is not an existing folder is reported at once, without asking the file manager.
    if (!QFileInfo(path).isDir()) {
        m_notices->showFailure(failed, unenterableFolderProblem(path));
        return;
    }
    // The commands object may be gone when the answer comes: the answer holds what it needs.
    FolderOpener::current().openFolder(folder,
                                       [path, failed, notices = m_notices](const std::optional<QString> &problem) {
                                           // No problem means the folder was opened, and nothing
                                           // is shown.
                                           if (!problem)
                                               return;
                                           TN_DEBUG(QStringLiteral("Companion: couldn't open ") + path
                                                    + QStringLiteral(" in the file manager: ") + *problem);
                                           notices->showFailure(failed, *problem);
                                       });
}

void TreeContextMenu::openTerminalHere()
{
    const QUrl folder = resolvedDirectoryUrl();
    const QString path = folder.toLocalFile();
    // The terminal is started synchronously, and the switch covers each of its three outcomes.
    const TerminalOpening opening = openInTerminal(folder);
    // The terminal's file name is used only in the "could not be started" notice.
    const QString terminal = noticeName(QFileInfo(opening.application).fileName());
    switch (opening.outcome) {
    case TerminalOpening::Outcome::AtFolder: return;
    // The terminal did start, but in its own folder, so the detail gives the folder problem and
    // then says where the terminal opened.
    case TerminalOpening::Outcome::Elsewhere:
        m_notices->showFailure(tr("The terminal could not open at “%1”.").arg(shownFolderName()),
                               unenterableFolderProblem(path) + QLatin1Char(' ')
                                   + tr("It opened in its own starting folder."));
        return;
    case TerminalOpening::Outcome::NotStarted:
        TN_DEBUG(QStringLiteral("Companion: couldn't start the terminal ") + opening.application);
        // The message tells a configured terminal that exists but did not start apart from having
        // no terminal at all.
        m_notices->showFailure(QFileInfo::exists(opening.application)
                                   ? tr("The terminal app “%1” could not be started.").arg(terminal)
                                   : tr("No terminal app was found."),
                               tr("Choose a terminal app in Trovel Nubi’s settings, under General."));
        return;
    }
}

void TreeContextMenu::ejectVolume(QWidget *button)
{
    const DirItemPtr node = m_target.node;
    // isEjecting keeps a second request from starting another eject of the same volume.
    if (!node || node->isEjecting)
        return;
    const QString path = plainPath(node->destinationUrl());
    // The node is marked and its rows repainted before the eject, so rows show the eject running
    // while it is in progress.
    node->isEjecting = true;
    node->updateRowViews(node->isPopulating());
    QPointer<QWidget> weakButton(button);
    if (button)
        button->setEnabled(false);
    // The callback keeps only weak handles to the node and button, since either may be gone by the
    // time the answer arrives: the node may be removed with the unmount, and the button may be
    // deleted.
    const DirItemWeakPtr weakNode = node;
    VolumeEjector::current().eject(
        path, [weakNode, weakButton, path, notices = m_notices](std::optional<EjectFailure> failure) {
            const DirItemPtr node = weakNode.lock();
            // After a successful eject the volume's node goes with the unmount; one that is
            // still mounted (or a failure) must be ejectable again.
            const bool stillMounted = failure || MountTable::current()->isVolumeRoot(path);
            if (node && stillMounted) {
                node->isEjecting = false;
                node->updateRowViews(node->isPopulating());
            }
            if (weakButton && stillMounted)
                weakButton->setEnabled(true);
            if (failure)
                notices->showEjectFailure(*failure);
        });
}

void TreeContextMenu::showEjectFailureAlert(const EjectFailure &failure)
{
    // The alert is modal: exec() blocks inside a ModalState scope, so the rest of the program sees
    // a modal session while the alert is open.
    QMessageBox alert(QMessageBox::Warning, QCoreApplication::applicationName(), failure.message, QMessageBox::Ok);
    alert.setInformativeText(failure.recovery);
    QApplication::setActiveWindow(&alert);
    ModalState::Scope modal;
    alert.exec();
}

void TreeContextMenu::addToFav()
{
    const auto favorites = favoritesFolderURL();
    // With no favourites folder or no node, nothing happens and no notice is shown.
    if (!favorites || !m_target.node)
        return;
    QString problem;
    // Only the Failed outcome shows a notice; any other outcome is silent.
    if (addToFavorites(m_target.node->destinationUrl(), *favorites, &problem) == FavoriteChange::Failed)
        m_notices->showFailure(tr("“%1” could not be added to Favorites.").arg(shownFolderName()), problem);
}

void TreeContextMenu::removeFromFav()
{
    if (!m_target.node)
        return;
    const auto link = favoriteLinkFor(*m_target.node);
    QString problem;
    // A row that has lost its link since the menu opened falls through to the notice with this
    // reason. Only a Done removal returns without one.
    if (!link)
        problem = tr("It is no longer in Favorites.");
    else if (removeFromFavorites(link->linkUrl, &problem) == FavoriteChange::Done)
        return;
    m_notices->showFailure(tr("“%1” could not be removed from Favorites.").arg(shownFolderName()), problem);
}

void TreeContextMenu::copy()
{
    if (!m_target.node)
        return;
    // The file is put on the clipboard with the row's description as its name.
    Clipboard::current().setFiles({rowFileUrl(m_target)}, m_target.node->description());
}

void TreeContextMenu::copyAsPath()
{
    if (!m_target.node)
        return;
    Clipboard::current().setText(plainPath(rowFileUrl(m_target)));
}

void TreeContextMenu::toggleTag(TagMenuButton *button)
{
    if (!m_target.node || !button)
        return;
    const QUrl folder = m_target.node->destinationUrl();
    // The button's current state is the one the user asked for. On a failed write, the button goes
    // back to its previous state and the folder's tags stay as they were.
    const ColorTagChange change = setColorTag(folder, button->colorNumber(), button->state() == TagButtonState::On);
    if (!change.written) {
        button->setState(button->previousState());
        m_notices->showFailure(tr("The tags of “%1” could not be changed.").arg(shownFolderName()), change.problem);
        return;
    }
    const QList<TagColor> colors = colorsOf(change.colorNumbers);
    // Every node in the shared tree with the same resolved path gets the new colours, so other
    // rows of that folder match. The target node is added if the path search missed it.
    QList<DirItemPtr> nodes = itemsWithPath(sharedDirTree().allData, resolvedFolderPath(folder));
    if (!nodes.contains(m_target.node))
        nodes.append(m_target.node);
    // The label number goes with the colours: it tints the folder's icon.
    for (const DirItemPtr &node : nodes)
        node->applyXattrValues(
            {node->tags, colors, change.colorNumbers, change.labelNumber, node->customIcon, node->isIconCustomized},
            false);
    m_notices->refreshTagDots();
}

void TreeContextMenu::toggleTextTag(QAction *item)
{
    if (!m_target.node || !item)
        return;
    // The item has switched its check mark already: it was on when it is off now.
    QString problem;
    // `!item->isChecked()` is the check state before the click, and that is what is passed on. On
    // failure the check mark is flipped back.
    if (!::toggleTextTag(m_target.node->destinationUrl(), item->data().toString(), !item->isChecked(), &problem)) {
        item->setChecked(!item->isChecked());
        m_notices->showFailure(tr("The tags of “%1” could not be changed.").arg(shownFolderName()), problem);
    }
}

namespace {

// The commands' notices for the menu of an outline's row.
class OutlineNotices final : public TreeContextMenu::Notices
{
public:
    // A QPointer becomes null when the outline is destroyed, so a late refresh does nothing.
    explicit OutlineNotices(QPointer<MyOutlineView> view)
        : m_view(std::move(view))
    {
    }

    // The rows draw their tag dots from the nodes, which the command has updated.
    void refreshTagDots() override
    {
        if (m_view)
            m_view->viewport()->update();
    }

private:
    QPointer<MyOutlineView> m_view;
};

} // namespace

int rowLevel(const MyOutlineView &outline, const TreeViewItem &item)
{
    // Counts the parents of the item's row. A row two levels below the top gives 2, and a row the
    // outline does not have gives -1.
    QModelIndex row = outline.rowIndex(item);
    if (!row.isValid())
        return -1;
    int level = 0;
    for (row = row.parent(); row.isValid(); row = row.parent())
        ++level;
    return level;
}

QMenu *showContextMenu(TreeViewController &controller, const TreeViewItem &item, const QPoint &globalPos)
{
    MyOutlineView *outline = controller.outlineView();
    // No menu is shown without an outline or a node, or for rows that offersContextMenu refuses.
    if (!outline || !item.value() || !offersContextMenu(*item.value(), outline->isDialogCompanion))
        return nullptr;
    const int level = rowLevel(*outline, item);
    if (level < 0)
        return nullptr;
    QPointer<MyOutlineView> view(outline);
    QMenu *menu = TreeContextMenu::createMenu({item.value(), item.parent(), level},
                                              std::make_shared<OutlineNotices>(view), outline);
    // The menu deletes itself on close, which also deletes the commands object it owns.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // While the menu is open its row wears a ring.
    outline->affectedItem = item;
    // ModalState and the view learn when the menu starts and stops tracking; the view pointer is
    // checked because the outline may go first.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, view] {
        ModalState::menuBeganTracking(menu);
        if (view)
            view->setShowingMenu(true);
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu, view] {
        ModalState::menuEndedTracking(menu);
        if (view)
            view->setShowingMenu(false);
    });
    // popup() returns at once, so the caller gets the menu while it is still open.
    menu->popup(globalPos);
    return menu;
}

void installContextMenu(TreeViewController &controller)
{
    MyOutlineView *outline = controller.outlineView();
    if (!outline)
        return;
    // A weak pointer keeps a signal that arrives after the controller is gone from touching it.
    const std::weak_ptr<TreeViewController> weak = controller.weak_from_this();
    QObject::connect(outline, &MyOutlineView::contextMenuRequested, outline,
                     [weak](const TreeViewItem &item, const QPoint &globalPos) {
                         if (const auto tree = weak.lock())
                             showContextMenu(*tree, item, globalPos);
                     });
}

void ejectRow(TreeViewController &controller, const TreeViewItem &item)
{
    MyOutlineView *outline = controller.outlineView();
    if (!outline || !item.value() || !item.value()->isVolume)
        return;
    const int level = rowLevel(*outline, item);
    if (level < 0)
        return;
    // The commands object lives until the eject has answered: its failure alert is shown then.
    auto *commands = new TreeContextMenu({item.value(), item.parent(), level}, {}, outline);
    commands->ejectVolume();
    // deleteLater removes the object on a later event loop pass. The eject's answer relies only on
    // what its callback captured: the shared notices, the weak node and the path.
    commands->deleteLater();
}

void installEjectButtons(TreeViewController &controller)
{
    MyOutlineView *outline = controller.outlineView();
    if (!outline)
        return;
    const std::weak_ptr<TreeViewController> weak = controller.weak_from_this();
    // As with the context menu, the weak controller pointer makes requests that arrive after the
    // controller is gone do nothing.
    QObject::connect(outline, &MyOutlineView::ejectRequested, outline, [weak](const TreeViewItem &item) {
        if (const auto tree = weak.lock())
            ejectRow(*tree, item);
    });
}
