// Lookups on the folder tree: the node that shows a folder path, loading the folders named by
// identifiers, and the manual order of the Favorites entries.

#include "DirTree.h"

#include "DirItemLoading.h"
#include "Identifiers.h"
#include "Preferences.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <climits>
#include <limits>

namespace {

// The root path of a table entry without its trailing "/" ("/" becomes empty), and the pieces of
// `path` below it: the remainder split at every "/", empty pieces kept, a leading empty one dropped.
struct RootSplit
{
    QString rootPath;
    QStringList pieces;
};

RootSplit splitUnderRoot(const QUrl &rootUrl, const QString &path)
{
    RootSplit split;
    split.rootPath = urlPathWithoutSlash(rootUrl);
    if (split.rootPath == QLatin1String("/"))
        split.rootPath.clear();
    const QString remainder = path.mid(split.rootPath.size());
    split.pieces = remainder.split(QLatin1Char('/'));
    if (!split.pieces.isEmpty() && split.pieces.first().isEmpty())
        split.pieces.removeFirst();
    return split;
}

QString rootIdentifier(const QString &prefix, const QString &rootPath)
{
    const QString text = prefix + rootPath;
    return text.isEmpty() ? QStringLiteral("/") : text;
}

// The child of `parent` whose identifier text is `prefix` followed by `path`.
DirItemPtr childWithPath(const DirItemPtr &parent, const QString &prefix, const QString &path)
{
    if (!parent->children())
        return nullptr;
    for (const DirItemPtr &child : *parent->children()) {
        if (child && child->path == path && child->prefix == prefix)
            return child;
    }
    return nullptr;
}

int depthOf(const DirItemPtr &node)
{
    int depth = 0;
    for (DirItemPtr at = node ? node->parent.lock() : nullptr; at; at = at->parent.lock())
        ++depth;
    return depth;
}

} // namespace

bool isUnderVisibleRoot(const QString &prefix, const QUrl &rootUrl, const QString &path)
{
    if (const std::optional<BoolSetting> setting = sectionSwitch(prefix); setting && !Preferences::value(*setting))
        return false;
    QString rootPath = urlPathWithoutSlash(rootUrl);
    if (path == rootPath)
        return true;
    if (!rootPath.endsWith(QLatin1Char('/')))
        rootPath += QLatin1Char('/');
    return path.startsWith(rootPath);
}

QString itemIdForPath(QList<DirItemPtr> &items, const QString &path) { return itemIdForPath(items, path, false); }

QString itemIdForPath(QList<DirItemPtr> &items, const QString &path, bool longestRoot)
{
    // No folder has such a path: the system refuses to open it.
    if (QFile::encodeName(path).size() >= PATH_MAX)
        return QString();
    QMap<QString, QUrl> candidates;
    const QMap<QString, QUrl> &prefixes = sharedDirTree().prefixes;
    for (auto it = prefixes.constBegin(); it != prefixes.constEnd(); ++it) {
        if (isUnderVisibleRoot(it.key(), it.value(), path))
            candidates.insert(it.key(), it.value());
    }
    candidates.insert(QString(), QUrl::fromLocalFile(QStringLiteral("/")));

    QString bestPrefix;
    QUrl bestRoot;
    int bestScore = std::numeric_limits<int>::max();
    for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it) {
        const RootSplit split = splitUnderRoot(it.value(), path);
        int score = int(split.pieces.size());
        if (!longestRoot) {
            const DirItemPtr rootNode = findItemById(items, nameBasedUUID(rootIdentifier(it.key(), split.rootPath)));
            score += depthOf(rootNode);
        }
        if (score < bestScore) {
            bestScore = score;
            bestPrefix = it.key();
            bestRoot = it.value();
        }
    }

    // Down from the root node, each folder looked for among its parent's children: one child
    // list per level rather than a walk of the whole tree per level.
    // Each folder is read through the one above it, held open. When one of them was renamed or
    // replaced meanwhile, what was read through it may belong to another path: the walk is made
    // again from the top, and the folders it read that way are read again.
    const RootSplit split = splitUnderRoot(bestRoot, path);
    const DirItemPtr root = findItemById(items, nameBasedUUID(rootIdentifier(bestPrefix, split.rootPath)));
    const auto walk = [&](PathWalk &walker, const QSet<const DirItem *> &reload) {
        QString walked = split.rootPath;
        DirItemPtr at = root;
        walker.load(at, reload.contains(at.get()));
        for (const QString &piece : split.pieces) {
            if (!at)
                break; // nothing below a folder that is not in the tree can be
            walked += QLatin1Char('/');
            walked += piece;
            at = childWithPath(at, bestPrefix, walked);
            walker.load(at, at && reload.contains(at.get()));
        }
    };
    PathWalk walker;
    walk(walker, {});
    if (!walker.foldersStayed()) {
        QSet<const DirItem *> reload;
        for (const DirItemPtr &node : walker.loadedThroughFolders())
            reload.insert(node.get());
        PathWalk again;
        walk(again, reload);
    }

    QString result = path;
    if (result != QLatin1String("/") && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return bestPrefix + result;
}

bool populateItemsForIds(QList<DirItemPtr> &items, const QString &ids)
{
    const QStringList pieces = ids.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const DirItemPtr node = findItemById(items, nameBasedUUID(piece));
        if (!node)
            return false;
        if (piece.split(QLatin1Char(':'), Qt::SkipEmptyParts).isEmpty())
            return false;
        if (!node->isCategory && !node->isSearchNode && !node->isNonEnumerable && !node->populated())
            populateNodeSync(node);
    }
    return true;
}

std::optional<int> favoritesOrderIndex(const QUrl &url)
{
    const std::optional<QList<QUrl>> order = Preferences::shared().favoritesOrderSetting.value();
    if (!order)
        return std::nullopt;
    const QString wanted = urlPathWithoutSlash(url);
    for (int i = 0; i < order->size(); ++i) {
        if (urlPathWithoutSlash(order->at(i)) == wanted)
            return i;
    }
    return std::nullopt;
}

QList<QUrl> mergeFavoritesOrder(const QList<QUrl> &visible)
{
    QSet<QString> visiblePaths;
    for (const QUrl &url : visible)
        visiblePaths.insert(urlPathWithoutSlash(url));

    // Hidden entries grouped under the shown entry they followed; the key none (std::nullopt) holds
    // those that came before every shown entry.
    QHash<QString, QList<QUrl>> groups;
    QList<QUrl> leading;
    std::optional<QString> lastShown;
    const QList<QUrl> stored = Preferences::shared().favoritesOrderSetting.value().value_or(QList<QUrl>{});
    for (const QUrl &url : stored) {
        const QString path = urlPathWithoutSlash(url);
        if (visiblePaths.contains(path))
            lastShown = path;
        else if (lastShown)
            groups[*lastShown].append(url);
        else
            leading.append(url);
    }

    QList<QUrl> result = leading;
    for (const QUrl &url : visible) {
        const QString path = urlPathWithoutSlash(url);
        result.append(QUrl::fromLocalFile(path == QLatin1String("/") ? path : path + QLatin1Char('/')));
        result.append(groups.value(path));
    }
    return result;
}
