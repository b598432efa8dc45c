#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class DirItem;

// One entry of the Favorites folder: the folder it stands for and the entry itself.
struct FavoriteLink
{
    QString targetPath; // standardized path of the link's destination; the entry's own path when it is no link
    QUrl linkUrl;       // the entry in the Favorites folder
    bool isLink = true; // false for anything else found there (a real folder or file)

    bool operator==(const FavoriteLink &) const = default;
};

// The entry `link` of the Favorites folder `favorites`: a relative destination is taken from the
// Favorites folder; an entry that is no symbolic link stands for itself.
FavoriteLink favoriteLinkTarget(const QUrl &link, const QUrl &favorites);

// Every entry of the Favorites folder (hidden ones too), by name; nothing when the folder is
// not known or cannot be listed. The first form lists favoritesFolderURL().
std::optional<QList<FavoriteLink>> favoriteLinks();
std::optional<QList<FavoriteLink>> favoriteLinks(const QUrl &favorites);

// The entry that stands for a row's folder: the row's own entry when the row is a favourite
// (its original URL is the entry), else the first entry pointing to the folder. Each of several
// links to one folder can so be found and removed.
std::optional<FavoriteLink> favoriteLinkFor(const QUrl &destination, const QUrl &original,
                                            const QList<FavoriteLink> &links);
std::optional<FavoriteLink> favoriteLinkFor(const DirItem &node);

enum class FavoriteChange { Done, AlreadyThere, NotALink, Failed };

// Adds a link to the folder `target` (Failed when it is no folder) in the Favorites folder
// `favorites`, named after the target's last component, with " copy", " copy 2"… when that name
// is taken; a dangling link of that name is replaced. AlreadyThere when some entry already stands
// for the target. On success the stored manual order (when "reorderFavorites" is on and an order
// is stored) gets the link at its end, and the Favorites section is reloaded. When it fails,
// `problem` (when given) says why, for the user.
FavoriteChange addToFavorites(const QUrl &target, const QUrl &favorites, QString *problem = nullptr);

// Removes the Favorites link `link`, and its place in the stored manual order; the section is
// reloaded. Refuses (NotALink) anything that is not a symbolic link, so a real folder in the
// Favorites folder is never removed with its contents. When it fails, `problem` (when given)
// says why, for the user.
FavoriteChange removeFromFavorites(const QUrl &link, QString *problem = nullptr);
