#include "VolumeRoots.h"

#include <QList>
#include <QStringView>

#include <algorithm>

namespace {

// Splits `rest` at "/" dropping empty pieces and returns the first `count` pieces, or fewer
// when the text has fewer.
QList<QStringView> firstPieces(QStringView rest, int count)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    while (start <= rest.size() && pieces.size() < count) {
        qsizetype slash = rest.indexOf(QLatin1Char('/'), start);
        if (slash < 0)
            slash = rest.size();
        if (slash > start)
            pieces.append(rest.mid(start, slash - start));
        start = slash + 1;
    }
    return pieces;
}

// A place whose volumes sit `depth` components below `prefix` (the last of them the volume
// name); `fixed` names a component that must appear at a given position (gvfs).
std::optional<QString> rootBelow(const QString &path, QLatin1StringView prefix, int depth, int fixedIndex = -1,
                                 QLatin1StringView fixed = {})
{
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QList<QStringView> pieces = firstPieces(QStringView(path).mid(prefix.size()), depth);
    if (pieces.size() < depth)
        return std::nullopt;
    if (fixedIndex >= 0 && pieces.at(fixedIndex) != fixed)
        return std::nullopt;
    QString root = prefix;
    for (int i = 0; i < depth; ++i) {
        if (i > 0)
            root += QLatin1Char('/');
        root += pieces.at(i);
    }
    return root;
}

// `from`: where the marker can start first (the text before holds none).
std::optional<QString> cloudStorageRoot(const QString &path, qsizetype from = 0)
{
    static const QString marker = QStringLiteral("/Library/CloudStorage/");
    const qsizetype at = path.indexOf(marker, from);
    if (at < 0)
        return std::nullopt;
    const qsizetype restStart = at + marker.size();
    const QList<QStringView> pieces = firstPieces(QStringView(path).mid(restStart), 1);
    if (pieces.isEmpty())
        return std::nullopt;
    return path.left(restStart) + pieces.first().toString();
}

std::optional<QString> mountedVolumeRoot(const QString &path, qsizetype cloudFrom)
{
    if (auto root = rootBelow(path, QLatin1StringView("/Volumes/"), 1))
        return root;
    if (path.startsWith(QLatin1StringView("/Volumes/")))
        return std::nullopt;
    for (auto [prefix, depth] :
         {std::pair{QLatin1StringView("/media/"), 2}, std::pair{QLatin1StringView("/run/media/"), 2},
          std::pair{QLatin1StringView("/mnt/"), 1}}) {
        if (path.startsWith(prefix))
            return rootBelow(path, prefix, depth);
    }
    if (path.startsWith(QLatin1StringView("/run/user/"))) {
        if (auto root = rootBelow(path, QLatin1StringView("/run/user/"), 3, 1, QLatin1StringView("gvfs")))
            return root;
    }
    return cloudStorageRoot(path, cloudFrom);
}

std::optional<QString> rootOf(const QString &path, qsizetype cloudFrom)
{
    // Most paths lie on the system's own disk: only the second character decides whether any
    // of the mount places can match, before the search for the cloud-storage marker.
    const char16_t second = path.size() > 1 ? path.at(1).unicode() : 0;
    if (second == 'V' || second == 'm' || second == 'r')
        return mountedVolumeRoot(path, cloudFrom);
    return cloudStorageRoot(path, cloudFrom);
}

} // namespace

std::optional<QString> volumeRootOfPath(const QString &path) { return rootOf(path, 0); }

std::optional<QString> volumeRootOfEntry(const QString &path, qsizetype folderLength,
                                         const std::optional<QString> &folderRoot)
{
    // Every place is matched on the first components or on the first marker: below a folder
    // that has a root, the entry has the same one.
    if (folderRoot)
        return folderRoot;
    // A folder without a root holds no whole marker (one at its very end would need a "/"
    // there): one in the entry's path starts in the folder's last characters at the earliest.
    static const qsizetype markerSize = QStringLiteral("/Library/CloudStorage/").size();
    const bool knownFolder = folderLength > 0 && folderLength < path.size() && path.at(folderLength) == QLatin1Char('/')
        && path.at(folderLength - 1) != QLatin1Char('/');
    return rootOf(path, knownFolder ? std::max<qsizetype>(0, folderLength - markerSize + 1) : 0);
}
