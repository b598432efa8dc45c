#pragma once

#include "PreferencesCopy.h"
#include "TreeViewItem.h"
#include "TreeViewService.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class FolderTreeModel;
class MyOutlineView;
class States;
class TreeViewDataSource;
class TreeViewDelegate;
class TreeViewUpdater;

// One folder tree: its outline (MyOutlineView over a FolderTreeModel), data source, delegate and
// incremental updater. It keeps the outline in step with the shared DirTree when the model or the
// settings change, keeps the user's selection and scroll position across those reloads, and
// selects nodes by their identifier text ("home:/home/ann/Documents", a prefix followed by a path).
//
// Creating one for the companion panel:
//
//     auto tree = TreeViewController::create(sharedDirTree().allData, &DirItem::children, states);
//     connect(tree.get(), &TreeViewController::itemSelected, ... the user's pick ...);
//     tree->setCompanionMode(true);          // hide what a file dialog cannot go to
//     sharedDirTree().addOutlineViewController(tree);   // or tree->registerWithTree()
//     layout->addWidget(tree->widget());
//     tree->viewDidAppear();                 // once shown: expands the configured sections
//
// itemSelected() tells the item of every selection change the user makes (not while the
// controller itself reloads), and once, on the main queue, after revealItem(). The
// outline tells, through its own signals, which row a mouse click picked (rowClicked).
//
// Selecting and revealing: selectItem(node, scroll) selects the row of a node, selectItemById()
// by identifier text (falling back to the nearest sibling, then the nearest ancestor),
// revealItem(node) selects it expanding its ancestors and scrolling as the settings ask.
// selectedTreeItem() is the item of the selected row.
//
// The controller owns its widget: keep the controller alive while the widget is shown, and do not
// delete the widget yourself. Main thread only.
class TreeViewController : public QObject,
                           public TreeViewService,
                           public std::enable_shared_from_this<TreeViewController>
{
    Q_OBJECT

public:
    // `roots` in display order; `global` the panel's view state (may be null; not owned, it must
    // outlive the controller).
    static std::shared_ptr<TreeViewController> create(const QList<DirItemPtr> &roots, ChildrenPath childrenPath,
                                                      States *global);
    ~TreeViewController() override;

    // Adds this tree to the shared DirTree's views, so that model changes reach it.
    void registerWithTree();
    // Companion mode: the outline's companion flag and the data source's hidesNonDestinations.
    void setCompanionMode(bool on);
    bool isCompanionMode() const;

    // The widget to put into a layout (the outline itself; it scrolls by itself).
    QWidget *widget() const;
    MyOutlineView *outlineView() const { return m_outline; }
    TreeViewDataSource &dataSource() const { return *m_dataSource; }
    TreeViewDelegate &delegate() const { return *m_delegate; }
    TreeViewUpdater &updater() const { return *m_updater; }
    FolderTreeModel &model() const { return *m_model; }
    ChildrenPath childrenPath() const { return m_childrenPath; }
    // Identifier text of a node to select once it has a row.
    std::optional<QString> pendingSelectionIdString;

    // A new item for `node` with this tree's children path.
    TreeViewItem wrap(const DirItemPtr &node, const DirItemPtr &parent = {}) const;
    std::optional<TreeViewItem> selectedTreeItem() const;

    // --- view life cycle ---
    // Before the widget is first shown: loads the current folder of `global` when needed.
    void viewWillAppear();
    // After it is shown: expands the configured sections (queued on the main thread).
    void viewDidAppear();
    // Collapses the clicked row when it is expanded, else expands it (the outline's double click).
    void doubleClick(const QModelIndex &clicked);

    // --- selection ---
    // Selects the row of `node` alone; false, changing nothing, when it has no row.
    virtual bool selectItem(const DirItemPtr &node, bool scroll);
    virtual bool selectNearestSibling(const QString &idText);
    virtual void revealItem(const DirItemPtr &node);
    // Selects no row, and keeps it so through reloads until a row is selected again (the panel
    // beside a dialog that shows no folder highlights none).
    void clearSelection();

    // --- rows and columns ---
    virtual void setRoots(const QList<DirItemPtr> &roots);
    virtual void applyHorizontalScrolling();
    virtual void fitColumnWidth();
    void scheduleScrollOffsetRestore(double offset);

    // --- TreeViewService ---
    States *global() const override;
    QStringList expandedItemIds() const override;
    bool listsExpandedItem(const DirItem &item) const override;
    bool listsExpandedItemId(const QString &id) const override;
    void applyExpandedItemIds() override;
    bool isItemExpanded(const DirItemPtr &item) const override;
    void reloadOutlineItem(const DirItemPtr &item, bool reloadChildren) override;
    void updateDisclosure(const DirItem *item) override;
    DirItemPtr selectedItem() const override;
    double verticalScrollOffset() const override;
    void restoreScrollOffset(double offset) override;
    void reloadRoots(const QList<DirItemPtr> &roots) override;
    void reloadAll(bool rebuildRoots) override;
    void reloadItem(const DirItemPtr &item) override;
    bool selectPendingSelection() override;
    bool rememberPendingSelection(const DirItemPtr &selected,
                                  const QList<QPair<DirItemPtr, DirItemPtr>> &renamed) override;
    bool selectItemById(const QString &idText) override;
    // The same; false for no id.
    bool selectItemById(const std::optional<QString> &idText);

signals:
    // The disclosure of the rows showing `item` should be redrawn (its loading state changed).
    void disclosureChanged(const DirItem *item);
    // `item` became the selected one (see above).
    void itemSelected(const TreeViewItem &item);

private:
    struct Key
    {
        explicit Key() = default;
    };

public:
    TreeViewController(Key, const QList<DirItemPtr> &roots, ChildrenPath childrenPath, States *global);

private:
    class Outline;
    std::optional<QString> previousSelectionId() const;
    void selectRowOf(const QModelIndex &row, bool scroll);

    QPointer<MyOutlineView> m_outline;
    std::unique_ptr<TreeViewDataSource> m_dataSource;
    std::unique_ptr<FolderTreeModel> m_model;
    std::unique_ptr<TreeViewDelegate> m_delegate;
    std::unique_ptr<TreeViewUpdater> m_updater;
    std::unique_ptr<Outline> m_updatable;
    QPointer<States> m_global;
    ChildrenPath m_childrenPath;
    // Set by clearSelection(): a reload that finds nothing selected selects nothing.
    bool m_keepsNoSelection = false;
};
