/*
 * Wraps tree nodes for the outline and recognises the Home root. A TreeViewItem pairs a node with
 * the member function that yields its children and records the node's chain identifier when it is
 * made. homeRootPath, treeTopSubstitute and isHomeRoot share the trimmed home path, so the
 * substitute made for a section header carries the same path as the real Home root.
 */
#include "TreeViewItem.h"

#include "DirTree.h"
#include "Preferences.h"

#include <QCoreApplication>

TreeViewItem::TreeViewItem(ChildrenPath childrenPath, DirItemPtr value, const DirItemPtr &parent)
    : m_childrenPath(childrenPath)
    , m_value(std::move(value))
    , m_parent(parent)
    , m_chainId(m_value->chainId())
{
}

std::optional<QList<TreeViewItem>> TreeViewItem::wrappedChildren() const
{
    const std::optional<QList<DirItemPtr>> &children = ((*m_value).*m_childrenPath)();
    if (!children)
        return std::nullopt;
    QList<TreeViewItem> wrapped;
    wrapped.reserve(children->size());
    for (const DirItemPtr &child : *children)
        wrapped.append(TreeViewItem(m_childrenPath, child, m_value));
    return wrapped;
}

QString homeRootPath()
{
    QString home = sharedDirTree().homeDir.toLocalFile();
    // Trailing slashes are dropped but "/" is kept; e.g. "/home/user//" becomes "/home/user".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return home;
}

DirItemPtr treeTopSubstitute()
{
    DirItemInit init;
    init.isFolder = true;
    if (Preferences::value(Settings::showHome)) {
        init.path = homeRootPath();
        init.prefix = QStringLiteral("home:");
        init.name = QCoreApplication::translate("Localizable", "Home");
        init.children = QList<DirItemPtr>();
    } else {
        init.path = QStringLiteral("/");
    }
    return DirItem::make(init);
}

bool isHomeRoot(const DirItem &node)
{
    return node.parent.expired() && node.prefix == QLatin1String("home:") && node.path == homeRootPath();
}
