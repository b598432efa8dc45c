#include "VolumeFacts.h"

#include "DirectoryReader.h"
#include "MountTable.h"
#include "VolumeChecks.h"
#include "VolumeRoots.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// One listing of the GVFS folder: the names it found, shared by the listing thread and every
// caller that waits for it.
struct GvfsListing
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    QStringList names;
};

// Never destroyed: a listing thread may still finish while the program exits.
std::mutex &listingsLock = *new std::mutex;
QHash<QString, std::shared_ptr<GvfsListing>> &listings =
    *new QHash<QString, std::shared_ptr<GvfsListing>>; // GVFS folder -> its latest listing

// The share folders ("<type>:<key>=<value>,...") in the GVFS folder, listed on a thread of its
// own and waited for at most 2 seconds; none when the listing did not end in time. While a
// listing is unfinished (a daemon that does not answer) later callers wait for that one instead
// of starting another thread; a finished listing is never reused, since the folder may have
// changed since. Each caller reads the listing it started or joined, never a result of another.
std::optional<QStringList> listGvfsShareFolders(const QString &gvfs)
{
    std::shared_ptr<GvfsListing> listing;
    bool start = false;
    {
        std::lock_guard guard(listingsLock);
        listing = listings.value(gvfs);
        bool finished = true;
        if (listing) {
            std::lock_guard listingGuard(listing->lock);
            finished = listing->finished;
        }
        if (finished) {
            listing = std::make_shared<GvfsListing>();
            listings.insert(gvfs, listing);
            start = true;
        }
    }
    if (start) {
        try {
            std::thread([listing, gvfs] {
                QStringList found;
                DirectoryReader::forEach(gvfs, [&found](const DirectoryReader::EntryView &entry) {
                    const QString name = QFile::decodeName(QByteArray(entry.name, qsizetype(entry.nameLength)));
                    if (name.indexOf(QLatin1Char(':')) > 0)
                        found.append(name);
                    return true;
                });
                {
                    std::lock_guard guard(listing->lock);
                    listing->names = found;
                    listing->finished = true;
                }
                listing->done.notify_all();
            }).detach();
        } catch (const std::system_error &) {
            std::lock_guard guard(listingsLock);
            if (listings.value(gvfs) == listing)
                listings.remove(gvfs);
            return std::nullopt;
        }
    }
    std::unique_lock guard(listing->lock);
    if (!listing->done.wait_for(guard, std::chrono::seconds(2), [&] { return listing->finished; }))
        return std::nullopt;
    return listing->names;
}

} // namespace

std::optional<VolumeResourceValues> volumeResourceValues(const QUrl &volumeURL)
{
    const QString path = standardizedPath(volumeURL);
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<MountEntry> entry = MountTable::current()->volumeAt(path);
    if (!entry)
        return std::nullopt;
    VolumeResourceValues values;
    values.path = path;
    if (!entry->name.isEmpty())
        values.name = entry->name;
    values.isBrowsable = !entry->isVirtual && !entry->isBind
        && (entry->mountPoint == QLatin1String("/") || entry->isNetwork
            || entry->mountOptions.contains(QLatin1String("x-gvfs-show")));
    values.isLocal = entry->isLocal();
    values.isInternal = entry->isInternal;
    values.typeName = entry->isWebDAV ? QStringLiteral("webdav") : entry->fsType;
    return values;
}

QList<QUrl> mountedVolumeURLs()
{
    const std::shared_ptr<const MountTable> table = MountTable::current();
    QList<QUrl> urls;
    QSet<QString> seen;
    for (const MountEntry &entry : table->entries()) {
        if (seen.contains(entry.mountPoint))
            continue;
        seen.insert(entry.mountPoint);
        urls.append(volumeDirectoryURL(entry.mountPoint));
    }
    if (const std::optional<QString> gvfs = table->gvfsRoot()) {
        if (const std::optional<QStringList> names = listGvfsShareFolders(*gvfs)) {
            for (const QString &name : *names) {
                const QString path = *gvfs + QLatin1Char('/') + name;
                if (!seen.contains(path) && table->volumeAt(path)) {
                    seen.insert(path);
                    urls.append(volumeDirectoryURL(path));
                }
            }
        }
    }
    return urls;
}

bool isMountPoint(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Held for the loop: the watcher may replace the current table meanwhile, and the list
    // would die with the last reference to its table.
    const std::shared_ptr<const MountTable> table = MountTable::current();
    for (const MountEntry &entry : table->entries()) {
        if (entry.mountPoint == clean)
            return true;
    }
    return false;
}

bool passesVolumePathTest(const QString &path)
{
    const std::optional<QString> root = volumeRootOfPath(path);
    if (!root || QDir::cleanPath(*root) != QDir::cleanPath(path))
        return false;
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.'));
}

bool isShownVolume(const VolumeResourceValues &values)
{
    return values.isBrowsable.value_or(false) || passesVolumePathTest(values.path);
}

QUrl volumeDirectoryURL(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return QUrl::fromLocalFile(clean == QLatin1String("/") ? clean : clean + QLatin1Char('/'));
}

QString standardizedPath(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

MountProbeResult probeVolumeRoot(const QString &path, double limitSeconds)
{
    return VolumeChecks::current().probeMountRoot(path, limitSeconds);
}

bool isVolumeReadable(const QString &path, bool isLocal, double limitSeconds)
{
    return VolumeChecks::current().isReadable(path, isLocal, limitSeconds);
}
