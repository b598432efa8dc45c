#pragma once

#include "DirItem.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class States;

// A box holding one weak reference; reads as empty once the object is gone.
template<typename T>
struct Weak
{
    std::weak_ptr<T> value;

    Weak() = default;
    Weak(const std::shared_ptr<T> &object)
        : value(object)
    {
    }

    std::shared_ptr<T> get() const { return value.lock(); }
    bool isAlive() const { return !value.expired(); }
};

// What the folder model asks of one folder-tree view. The tree view implements it and registers
// itself (weakly) with the tree owner; the model calls these on the main thread only, after it has
// changed nodes. Rows are identified as the view's row wrappers are: by the chainId of a node made
// afresh with no parent, so the node passed may be any object with the same identity.
class TreeViewService
{
public:
    virtual ~TreeViewService() = default;

    // The shared view state of the panel that shows this tree; null when there is none.
    virtual States *global() const = 0;

    // --- the outline ---
    // Identifier texts (prefix followed by path) of the expanded rows.
    virtual QStringList expandedItemIds() const = 0;
    // Whether expandedItemIds() lists the identifier text of `item`, or `id`. An outline that keeps
    // its list hashed answers without putting the texts together.
    virtual bool listsExpandedItem(const DirItem &item) const { return expandedItemIds().contains(item.idText()); }
    virtual bool listsExpandedItemId(const QString &id) const { return expandedItemIds().contains(id); }
    // Makes the outline match expandedItemIds(): collapses rows not listed, expands listed ones.
    virtual void applyExpandedItemIds() = 0;
    // Whether the row of this node (top-level wrapper) is expanded.
    virtual bool isItemExpanded(const DirItemPtr &item) const = 0;
    // Reloads the row of this node, with or without its children.
    virtual void reloadOutlineItem(const DirItemPtr &item, bool reloadChildren) = 0;
    // Refreshes the disclosure control of every row currently drawing this very node object.
    virtual void updateDisclosure(const DirItem *item) = 0;
    // The node of the selected row, if any.
    virtual DirItemPtr selectedItem() const = 0;
    // Vertical origin of the visible area.
    virtual double verticalScrollOffset() const = 0;
    // Scrolls back to `offset` when the visible area differs by more than half a point (clamped
    // to the scrollable range). Callers queue it on the main thread.
    virtual void restoreScrollOffset(double offset) = 0;

    // --- the controller ---
    virtual void reloadRoots(const QList<DirItemPtr> &roots) = 0;
    virtual void reloadAll(bool rebuildRoots) = 0;
    virtual void reloadItem(const DirItemPtr &item) = 0;
    virtual bool selectPendingSelection() = 0;
    virtual bool rememberPendingSelection(const DirItemPtr &selected,
                                          const QList<QPair<DirItemPtr, DirItemPtr>> &renamed) = 0;
    virtual bool selectItemById(const QString &idText) = 0;
};

using TreeViewServicePtr = std::shared_ptr<TreeViewService>;
