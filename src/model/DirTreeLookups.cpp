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

namespace {

// Where a lookup by path starts: the root whose folder holds the path, its node, and the pieces
// of the path below it.
struct PathStart
{
    QString prefix;
    RootSplit split;
    DirItemPtr root;
};

PathStart pathStart(const QList<DirItemPtr> &items, const QString &path, bool longestRoot)
{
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
    PathStart start{bestPrefix, splitUnderRoot(bestRoot, path), nullptr};
    start.root = findItemById(items, nameBasedUUID(rootIdentifier(bestPrefix, start.split.rootPath)));
    return start;
}

// The identifier text of the node for `path` under `prefix`.
QString pathIdentifier(const QString &prefix, const QString &path)
{
    QString result = path;
    if (result != QLatin1String("/") && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return prefix + result;
}

// No folder has such a path: the system refuses to open it.
bool isPathTooLong(const QString &path) { return QFile::encodeName(path).size() >= PATH_MAX; }

// A walk that has this many folders or fewer left to read reads them at once: each costs the
// main thread a few dozen microseconds, less than a turn of the event loop.
constexpr qsizetype levelsReadAtOnce = 32;

} // namespace

QString itemIdForPath(QList<DirItemPtr> &items, const QString &path, bool longestRoot)
{
    if (isPathTooLong(path))
        return QString();
    const PathStart start = pathStart(items, path, longestRoot);

    // Down from the root node, each folder looked for among its parent's children: one child
    // list per level rather than a walk of the whole tree per level.
    // Each folder is read through the one above it, held open. When one of them was renamed or
    // replaced meanwhile, what was read through it may belong to another path: the walk is made
    // again from the top, and the folders it read that way are read again.
    const auto walk = [&](PathWalk &walker, const QSet<const DirItem *> &reload) {
        QString walked = start.split.rootPath;
        DirItemPtr at = start.root;
        walker.load(at, reload.contains(at.get()));
        for (const QString &piece : start.split.pieces) {
            if (!at)
                break; // nothing below a folder that is not in the tree can be
            walked += QLatin1Char('/');
            walked += piece;
            at = childWithPath(at, start.prefix, walked);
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
    return pathIdentifier(start.prefix, path);
}

std::optional<QString> itemIdForPathInBackground(QList<DirItemPtr> &items, const QString &path,
                                                 std::function<void(const QString &id)> done)
{
    if (isPathTooLong(path))
        return QString();
    const PathStart start = pathStart(items, path, false);
    const QString id = pathIdentifier(start.prefix, path);
    // Down the loaded part of the path, in memory, to the first folder that needs reading.
    QString walked = start.split.rootPath;
    DirItemPtr at = start.root;
    qsizetype next = 0;
    while (at && !needsSyncLoad(at) && next < start.split.pieces.size()) {
        walked += QLatin1Char('/');
        walked += start.split.pieces.at(next++);
        at = childWithPath(at, start.prefix, walked);
    }
    if (!at || !needsSyncLoad(at))
        return id;
    if (start.split.pieces.size() - next + 1 <= levelsReadAtOnce) {
        itemIdForPath(items, path, false);
        return id;
    }
    loadPathInBackground(at, walked, start.prefix, start.split.pieces.mid(next),
                         [done = std::move(done), id] { done(id); });
    return std::nullopt;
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
