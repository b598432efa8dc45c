#pragma once

#include "DirItem.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The normalized identity of a network share: protocol family, host and share name. A share
// reached through another scheme of the same family, a service-discovery host name, a trailing dot
// or other letter cases has the same identity.
struct ShareID
{
    QString family;
    QString host;
    QString share;

    // None when the URL has no host.
    static std::optional<ShareID> fromUrl(const QUrl &url);
    static QString familyOfScheme(const QString &scheme);

    bool operator==(const ShareID &) const = default;
};

size_t qHash(const ShareID &id, size_t seed = 0);

// The identity of one mounted network volume.
struct ConnectedShare
{
    ShareID id;
    std::optional<QDateTime> created;
    QUrl volume;
    QUrl remountUrl;

    // None for a local volume, one without a remount URL or one whose remount URL has no identity.
    // `readCreated`: also ask the volume for its root's creation time (time-limited).
    static std::optional<ConnectedShare> fromVolume(const QUrl &volumeUrl, bool readCreated = true);
};

// True when the volume at `volumeUrl` is a network share that the remembered network locations
// ("netHistory2") hide. A pinned entry wins over a hidden one. Any thread.
bool isHiddenShare(const QUrl &volumeUrl);

// Gives a WebDAV volume's node the "remote" classification (icon "network"), then isHiddenShare.
bool classifyMountedVolume(DirItem &item, const QUrl &volumeUrl);
