#pragma once

#include "DirItem.h"
#include "DirTree.h"

#include <QList>
#include <QString>

#include <functional>

// Nodes made by hand for the tree view's tests: no file system is read for them.
namespace TreeFixture {

// A node for `path` under `prefix`; `adjust` sets flags before the node joins a tree.
inline DirItemPtr node(const QString &path, const QString &prefix = QStringLiteral("home:"),
                       const std::function<void(DirItem &)> &adjust = {})
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.parentIsInTrash = false;
    DirItemPtr made = DirItem::makeFromFacts(init);
    if (adjust)
        adjust(*made);
    return made;
}

// The same for a folder not loaded yet that may have subfolders (an empty child list).
inline DirItemPtr folder(const QString &path, const QString &prefix = QStringLiteral("home:"),
                         const std::function<void(DirItem &)> &adjust = {})
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.children = QList<DirItemPtr>();
    init.parentIsInTrash = false;
    DirItemPtr made = DirItem::makeFromFacts(init);
    if (adjust)
        adjust(*made);
    return made;
}

// A section root of `nodeType` with an empty child list.
inline DirItemPtr root(const QString &path, const QString &prefix, const QString &nodeType,
                       const std::optional<QString> &name = std::nullopt)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.nodeType = nodeType;
    init.name = name;
    init.children = QList<DirItemPtr>();
    init.parentIsInTrash = false;
    return DirItem::makeFromFacts(init);
}

// Makes `children` the child list of `parent` (in this order) and returns the parent.
inline DirItemPtr adopt(const DirItemPtr &parent, const QList<DirItemPtr> &children)
{
    for (const DirItemPtr &child : children) {
        child->parent = parent;
        child->clearIdCaches();
    }
    parent->finishLoad(children);
    return parent;
}

// Children named `names` below `parent`'s path, with the parent's prefix and an empty child list
// each when `loaded`.
inline QList<DirItemPtr> folders(const DirItemPtr &parent, const QStringList &names, bool loaded = false)
{
    QList<DirItemPtr> made;
    for (const QString &name : names) {
        const QString base = parent->path == QLatin1String("/") ? QString() : parent->path;
        const QString path = base + QLatin1Char('/') + name;
        made.append(loaded ? folder(path, parent->prefix) : node(path, parent->prefix));
    }
    return made;
}

inline QStringList names(const QList<DirItemPtr> &nodes)
{
    QStringList result;
    for (const DirItemPtr &n : nodes)
        result.append(n->description());
    return result;
}

} // namespace TreeFixture
