#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Values shared by the whole process, each made on first use and kept until the process ends.
// (The folder-load semaphore is populateSemaphore() of AsyncSemaphore.h; the shared folder tree
// is the model's.)

// Whether the application's layout direction is right to left; read once, on first use after
// the application object exists.
bool isRightToLeft();

// The Favorites folder (a directory URL), once createFavoritesFolder() made or found it; nothing
// before, or when it could not be made. Any thread.
std::optional<QUrl> favoritesFolderURL();

// Makes "<data home>/Trovel Nubi/Favorites" (the data home plays the part of the user's
// Application Support folder) and sets favoritesFolderURL(). An existing folder, or a link to
// one, is taken as it is; when "Favorites" exists but is no folder (a file, a dangling link) the
// URL stays unset, since no favourite could be added there. Nothing is ever removed. Called once
// at start-up on the main thread.
void createFavoritesFolder();

// Item id (prefix and path) → URL of the tree rows drawn that a tree still holds: the outlines
// add an entry when they draw a row and drop it with the last row that showed it. Main thread
// only.
QHash<QString, QUrl> &drawnItemURLs();

// The drag type the tree accepts for remote locations; nothing writes or reads its data.
QString backendURLPasteboardType();

// The remote URL schemes, in the order they are tested: "sftp", "s3", "ftp", "ftps", "idevice".
const QStringList &remoteSchemes();
// Whether `scheme` (any letter case) is one of them.
bool isRemoteScheme(const QString &scheme);
// Whether a node id prefix is a remote connection's: one of the schemes followed by "-" (letter
// case as written). Such nodes are never read from the file system nor offered as destinations.
bool hasRemotePrefix(const QString &prefix);

// Whether `url` names the root of an S3 bucket: scheme "s3" (any case) and, after percent-
// decoding its path, exactly one non-empty component ("s3://host/bucket" and ".../bucket/").
bool isBucketRoot(const QUrl &url);
