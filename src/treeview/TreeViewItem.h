#pragma once

#include "DirItem.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

// How a node finds its child list: a pointer to the accessor that gives it. Every wrapper a tree
// makes carries the tree's path, so that its children are read the same way.
using ChildrenPath = const std::optional<QList<DirItemPtr>> &(DirItem::*)() const;

// The item of one tree row: a node, the node's parent and the way to its children. Two items are
// equal, and hash alike, exactly when their nodes have the same chainId, so an item made afresh
// for a node names the row that shows that node under the same ancestors, and one folder reached
// under two sections is two rows. Main thread only (the chain identifier walks the ancestors).
class TreeViewItem
{
public:
    TreeViewItem(ChildrenPath childrenPath, DirItemPtr value, const DirItemPtr &parent = {});

    ChildrenPath childrenPath() const { return m_childrenPath; }
    const DirItemPtr &value() const { return m_value; }
    DirItemPtr parent() const { return m_parent.lock(); }
    // The identity of the row: the node's chainId, taken when the item is made.
    QUuid chainId() const { return m_chainId; }
    // The node's identifier text (prefix followed by path).
    QString idText() const { return m_value->idText(); }

    // The node's children, each wrapped with this node as parent; none when the node has no child
    // list.
    std::optional<QList<TreeViewItem>> wrappedChildren() const;

    bool operator==(const TreeViewItem &other) const { return m_chainId == other.m_chainId; }

private:
    ChildrenPath m_childrenPath;
    DirItemPtr m_value;
    DirItemWeakPtr m_parent;
    QUuid m_chainId;
};

inline size_t qHash(const TreeViewItem &item, size_t seed = 0) { return qHash(item.chainId(), seed); }

// The chain identifiers of a list of items, or of an absent item (none).
inline std::optional<QUuid> chainIdOf(const std::optional<TreeViewItem> &item)
{
    return item ? std::optional<QUuid>(item->chainId()) : std::nullopt;
}

// The node that stands for the top of the tree where a node is needed and none is given: with
// "showHome" on, a node equal to the Home root (prefix "home:", the tree's home folder, an empty
// child list); else a bare node for "/". It is not put into the model.
DirItemPtr treeTopSubstitute();

// The path of the folder shown as Home, without a trailing "/".
QString homeRootPath();

// Whether `node` is the Home root of the tree (by its identity, not by its name).
bool isHomeRoot(const DirItem &node);
