/*
 * Lists the Favorites folder as entries, each resolved to the standardized path of the folder it
 * points to, and adds or removes symbolic links there. favoriteLinks resolves every entry through
 * favoriteLinkTarget, and favoriteLinkFor searches such a list. addToFavorites checks the list
 * before creating a link; removeFromFavorites removes the link directly. After a successful
 * change, both update the stored manual order when reordering is on, then reload the Favorites
 * section of the shared tree.
 */
#include "FavoriteLinks.h"

#include "DebugLog.h"
#include "DirItem.h"
#include "DirTree.h"
#include "FileNames.h"
#include "ModuleGlobals.h"
#include "Preferences.h"
#include "SymbolicLinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

// The local path is cleaned of "." and ".." components, repeated slashes and any trailing slash,
// so link targets and compared paths take one form.
QString standardizedPath(const QUrl &url) { return plainPath(QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()))); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool reorderFavorites() { return Preferences::value(Settings::reorderFavorites); }

QUrl directoryUrl(const QString &path)
{
    // A slash is appended only when missing, so "/x" and "/x/" give the same URL.
    return QUrl::fromLocalFile(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'));
}

} // namespace

FavoriteLink favoriteLinkTarget(const QUrl &link, const QUrl &favorites)
{
    const QString linkPath = plainPath(link);
    const auto destination = SymbolicLinks::target(linkPath);
    // No target: the entry stands for itself, with isLink false.
    if (!destination)
        return {standardizedPath(link), link, false};
    // A relative destination is resolved against the Favorites folder. "../Docs" in
    // "/home/u/Favorites" becomes "/home/u/Favorites/../Docs", which standardizedPath cleans to
    // "/home/u/Docs".
    const QString absolute = destination->startsWith(QLatin1Char('/'))
        ? *destination
        : plainPath(favorites) + QLatin1Char('/') + *destination;
    return {standardizedPath(QUrl::fromLocalFile(absolute)), link, true};
}

std::optional<QList<FavoriteLink>> favoriteLinks(const QUrl &favorites)
{
    const QDir folder(plainPath(favorites));
    if (!folder.exists())
        return std::nullopt;
    const QStringList names =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QList<FavoriteLink> links;
    links.reserve(names.size());
    for (const QString &name : names)
        links.append(favoriteLinkTarget(QUrl::fromLocalFile(folder.filePath(name)), favorites));
    return links;
}

std::optional<QList<FavoriteLink>> favoriteLinks()
{
    const auto favorites = favoritesFolderURL();
    return favorites ? favoriteLinks(*favorites) : std::nullopt;
}

std::optional<FavoriteLink> favoriteLinkFor(const QUrl &destination, const QUrl &original,
                                            const QList<FavoriteLink> &links)
{
    // The row's own entry is preferred, so a favourite row finds its own link even when several
    // links point to the same folder.
    const QString originalPath = plainPath(original);
    for (const FavoriteLink &link : links) {
        if (plainPath(link.linkUrl) == originalPath)
            return link;
    }
    // Otherwise the first entry, in name order, whose destination equals the standardized
    // destination.
    const QString target = standardizedPath(destination);
    for (const FavoriteLink &link : links) {
        if (link.targetPath == target)
            return link;
    }
    return std::nullopt;
}

std::optional<FavoriteLink> favoriteLinkFor(const DirItem &node)
{
    const auto links = favoriteLinks();
    // An unknown or unlistable Favorites folder gives an empty list, so no entry is found.
    return favoriteLinkFor(node.destinationUrl(), node.originalUrl(), links.value_or(QList<FavoriteLink>()));
}

FavoriteChange addToFavorites(const QUrl &target, const QUrl &favorites, QString *problem)
{
    const QString targetPath = standardizedPath(target);
    // Logs the internal reason, passes the user-facing reason to `problem` when given, and yields
    // Failed.
    const auto fail = [&](const QString &debugReason, const QString &reason) {
        TN_DEBUG(QStringLiteral("Companion: couldn't add ") + targetPath + QStringLiteral(" to Favorites: ")
                 + debugReason);
        if (problem)
            *problem = reason;
        return FavoriteChange::Failed;
    };
    // A folder deleted since the menu opened would leave a link to nothing.
    if (!QFileInfo(targetPath).isDir())
        return fail(QStringLiteral("it is no folder (any more)"),
                    QCoreApplication::translate("Localizable", "The folder no longer exists."));
    const auto links = favoriteLinks(favorites);
    if (!links)
        return fail(QStringLiteral("the Favorites folder cannot be listed"),
                    QCoreApplication::translate("Localizable", "The Favorites folder “%1” cannot be read.")
                        .arg(plainPath(favorites)));
    // Compared by standardized destination, so a folder that already has any entry gets no second
    // link.
    for (const FavoriteLink &link : *links) {
        if (link.targetPath == targetPath)
            return FavoriteChange::AlreadyThere;
    }

    // The root folder is named "/" here; any other folder is named after its last component.
    const QString name = targetPath == QLatin1String("/") ? QStringLiteral("/") : QDir(targetPath).dirName();
    QString location = plainPath(favorites) + QLatin1Char('/') + name;
    // A dangling link of the name stands for nothing any more: the new link takes its place.
    if (!SymbolicLinks::isDangling(location))
        location = plainPath(uniqueDestinationURL(QUrl::fromLocalFile(location)));
    int error = 0;
    bool created = SymbolicLinks::create(targetPath, location, &error);
    // If creation fails with EEXIST because the name is held by a dangling link, that link is
    // removed and creation is tried once more.
    if (!created && error == EEXIST && SymbolicLinks::isDangling(location)
        && SymbolicLinks::removeLink(location, &error))
        created = SymbolicLinks::create(targetPath, location, &error);
    if (!created)
        return fail(errorText(error), errorText(error));

    // The link goes to the end of the stored order only when an order is stored and does not list
    // it yet. Without a stored order nothing is written.
    if (reorderFavorites()) {
        auto order = Preferences::shared().favoritesOrderSetting.value();
        const QUrl linkUrl = directoryUrl(location);
        if (order && !favoritesOrderIndex(linkUrl)) {
            order->append(linkUrl);
            Preferences::setFavoritesOrder(order);
        }
    }
    sharedDirTree().refreshFavorites();
    return FavoriteChange::Done;
}

FavoriteChange removeFromFavorites(const QUrl &link, QString *problem)
{
    const QString path = plainPath(link);
    int error = 0;
    // EPERM is read as "not a link" and reported as NotALink, so callers can tell a real folder
    // from a failure.
    if (!SymbolicLinks::removeLink(path, &error)) {
        TN_DEBUG(QStringLiteral("Companion: couldn't remove ") + path + QStringLiteral(" from Favorites: ")
                 + (error == EPERM ? QStringLiteral("it is not a link") : errorText(error)));
        if (problem)
            *problem = error == EPERM
                ? QCoreApplication::translate("Localizable",
                                              "It is a folder of its own in the Favorites folder, not a "
                                              "link, and is never removed from there.")
                : errorText(error);
        return error == EPERM ? FavoriteChange::NotALink : FavoriteChange::Failed;
    }
    if (reorderFavorites()) {
        if (const auto index = favoritesOrderIndex(link)) {
            auto order = Preferences::shared().favoritesOrderSetting.value();
            // The stored order is changed only when the found index lies within it.
            if (order && *index < order->size()) {
                order->removeAt(*index);
                Preferences::setFavoritesOrder(order);
            }
        }
    }
    sharedDirTree().refreshFavorites();
    return FavoriteChange::Done;
}
