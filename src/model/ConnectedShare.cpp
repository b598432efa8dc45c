/*
 * Normalizes network share URLs into ShareID values and matches mounted volumes against the
 * remembered network locations. ConnectedShare::fromVolume looks the volume up in the mount table
 * and derives its ShareID from the entry's remount URL. isHiddenShare compares that identity with
 * each netHistory entry; when only the hosts differ, it compares root creation dates instead.
 * classifyMountedVolume marks WebDAV mounts as remote before it runs the same check.
 */
#include "ConnectedShare.h"

#include "FileMetadata.h"
#include "MountTable.h"
#include "NetworkEntry2.h"
#include "Preferences.h"
#include "SectionIds.h"

#include <QHashFunctions>

std::optional<ShareID> ShareID::fromUrl(const QUrl &url)
{
    const QString rawHost = url.host();
    if (rawHost.isEmpty())
        return std::nullopt;
    ShareID id;
    id.family = familyOfScheme(url.scheme());
    QString host = rawHost.toLower();
    // The service-discovery suffixes are removed anywhere in the host, then trailing dots are
    // chopped: "Server._smb._tcp.local." becomes "server.local".
    host.remove(QStringLiteral("._smb._tcp"));
    host.remove(QStringLiteral("._afpovertcp._tcp"));
    host.remove(QStringLiteral("._nfs._tcp"));
    while (host.endsWith('.'))
        host.chop(1);
    id.host = host;
    const QString path = url.path();
    // NFS and WebDAV keep the whole lowercase path without trailing slashes ("/Export/Data/" gives
    // "/export/data"); other families keep only the first path segment ("/Docs/sub" gives "docs",
    // "/" gives an empty share).
    if (id.family == QLatin1String("nfs") || id.family == QLatin1String("webdav")) {
        QString share = path.toLower();
        while (share.endsWith('/'))
            share.chop(1);
        id.share = share;
    } else {
        const QStringList pieces = path.split('/', Qt::SkipEmptyParts);
        id.share = pieces.isEmpty() ? QString() : pieces.first().toLower();
    }
    return id;
}

QString ShareID::familyOfScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    // afp and cifs fold into the smb family and http and https into webdav; any other scheme is
    // its own lowercase family.
    if (lower == QLatin1String("smb") || lower == QLatin1String("afp") || lower == QLatin1String("cifs"))
        return QStringLiteral("smb");
    if (lower == QLatin1String("http") || lower == QLatin1String("https"))
        return QStringLiteral("webdav");
    return lower;
}

// Hashes all three fields, the same ones the defaulted operator== compares.
size_t qHash(const ShareID &id, size_t seed) { return qHashMulti(seed, id.family, id.host, id.share); }

std::optional<ConnectedShare> ConnectedShare::fromVolume(const QUrl &volumeUrl, bool readCreated)
{
    if (!volumeUrl.isLocalFile())
        return std::nullopt;
    const auto volume = MountTable::current()->entryContaining(volumeUrl.toLocalFile());
    // Local volumes, paths that no mount table entry contains and mounts without a remount URL
    // give none.
    if (!volume || volume->isLocal() || !volume->remountUrl)
        return std::nullopt;
    const auto id = ShareID::fromUrl(*volume->remountUrl);
    if (!id)
        return std::nullopt;
    ConnectedShare share;
    share.id = *id;
    share.volume = volumeUrl;
    share.remountUrl = *volume->remountUrl;
    if (readCreated)
        share.created = FileMetadata::rootCreationDate(volume->mountPoint);
    return share;
}

bool isHiddenShare(const QUrl &volumeUrl)
{
    // The creation time is asked of the volume only when an entry needs it: the root of a share
    // that stopped answering would cost the time limit.
    auto share = ConnectedShare::fromVolume(volumeUrl, false);
    if (!share)
        return false;
    bool createdRead = false;
    // The creation date is read at most once, and only when an entry with the same family and
    // share but a different host carries rootCreated.
    auto created = [&]() -> const std::optional<QDateTime> & {
        if (!createdRead) {
            createdRead = true;
            const auto volume = MountTable::current()->entryContaining(volumeUrl.toLocalFile());
            if (volume)
                share->created = FileMetadata::rootCreationDate(volume->mountPoint);
        }
        return share->created;
    };

    bool hidden = false;
    const QList<NetworkEntry2> entries = Preferences::shared().netHistorySetting.value();
    for (const NetworkEntry2 &entry : entries) {
        const auto entryId = ShareID::fromUrl(entry.url);
        if (!entryId)
            continue;
        bool matches = *entryId == share->id;
        // An entry matches by equal identity, or by equal family and share when both root creation
        // dates are known and equal.
        if (!matches && entryId->family == share->id.family && entryId->share == share->id.share && entry.rootCreated) {
            const auto &mine = created();
            matches = mine && *mine == *entry.rootCreated;
        }
        if (!matches)
            continue;
        // A matching pinned entry returns false at once, even when an earlier matching entry was
        // hidden.
        if (entry.pinned)
            return false;
        if (entry.hidden == true)
            hidden = true;
    }
    return hidden;
}

bool classifyMountedVolume(DirItem &item, const QUrl &volumeUrl)
{
    if (volumeUrl.isLocalFile()) {
        const auto volume = MountTable::current()->entryContaining(volumeUrl.toLocalFile());
        if (volume && volume->isWebDAV) {
            item.customIcon = QStringLiteral("network");
            item.nodeType = SectionId::remote;
        }
    }
    // The hidden check runs for every volume, while the icon and node type change only for WebDAV
    // mounts found in the mount table.
    return isHiddenShare(volumeUrl);
}
