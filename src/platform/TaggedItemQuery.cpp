/*
 * Collects the paths of items that carry a non-empty tags extended attribute under a root folder.
 * crawl() walks the folders breadth-first on a utility queue, within caps on entries, results,
 * time and depth, and without leaving the root's file system. start() runs it once, then on the
 * main thread merges its paths with those addItem() noted meanwhile and calls the notify callback.
 * Later new items mark an update pending and queue one announcement at a time on the main thread.
 * All state sits in a Core behind one mutex, held weakly by queued work so that work does nothing
 * once the query is gone.
 */
#include "TaggedItemQuery.h"

#include "DebugLog.h"
#include "Dispatch.h"
#include "ExtendedAttributes.h"
#include "MountTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <deque>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString tagsAttribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");

// Whether the item (never followed when it is a link) has a non-empty tags attribute.
bool hasTags(const QByteArray &path, const QByteArray &attribute)
{
    // A size query with no buffer: -1 (no attribute, or an error) and 0 (an empty value) both
    // count as untagged.
    const ssize_t size = ::lgetxattr(path.constData(), attribute.constData(), nullptr, 0);
    return size > 0;
}

QByteArray joined(const QByteArray &folder, const char *name)
{
    QByteArray path = folder;
    // Avoids a doubled slash when the folder is "/".
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name);
    return path;
}

} // namespace

TaggedItemQuery::CrawlResult TaggedItemQuery::crawl(const QString &rootPath, const Limits &limits)
{
    CrawlResult result;
    const QByteArray attribute = ExtendedAttributes::systemName(tagsAttribute);
    const QByteArray root = QFile::encodeName(QDir::cleanPath(rootPath));
    struct stat rootStat
    { };
    // lstat, so a root that is a link to a folder is refused rather than followed; an empty or
    // missing root gives an empty result.
    if (root.isEmpty() || ::lstat(root.constData(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        return result;

    // Other file systems mounted inside the root are left alone without touching them: a stat of
    // a dead network mount point would hang the crawl.
    QSet<QByteArray> otherMounts;
    // Held for the loop: the mount watcher may replace the current table meanwhile.
    const std::shared_ptr<const MountTable> table = MountTable::current();
    // The root may itself be a mount point, so it is kept out of the set.
    for (const MountEntry &entry : table->entries()) {
        const QByteArray point = QFile::encodeName(entry.mountPoint);
        if (point != root)
            otherMounts.insert(point);
    }

    QElapsedTimer clock;
    clock.start();
    auto capReached = [&] {
        // The clock is read only every 256 entries; entriesSeen is 0 on the first call, so it is
        // read there too.
        if (result.entriesSeen >= limits.maxEntries || result.paths.size() >= limits.maxResults
            || (result.entriesSeen % 256 == 0 && clock.elapsed() >= qint64(limits.maxSeconds * 1000))) {
            result.stoppedByCap = true;
            return true;
        }
        return false;
    };
    // Any limit of zero or less ends the crawl before the root is opened, marked as stopped by a
    // cap.
    if (limits.maxSeconds <= 0 || limits.maxEntries <= 0 || limits.maxResults <= 0) {
        result.stoppedByCap = true;
        return result;
    }

    struct Folder
    {
        QByteArray path;
        int depth;
    };
    // A queue, so folders are read in order of depth and a cap cuts off the deepest first.
    std::deque<Folder> folders{{root, 0}};
    while (!folders.empty()) {
        const Folder folder = std::move(folders.front());
        folders.pop_front();
        // O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was listed.
        const int fd = ::open(folder.path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat folderStat
        { };
        // A different device means another file system, including one missing from the mount
        // table.
        if (::fstat(fd, &folderStat) != 0 || folderStat.st_dev != rootStat.st_dev) {
            ::close(fd);
            continue;
        }
        // On success the DIR owns fd and closedir() closes it; on failure fd is closed by hand.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // Checked before the entry is counted; the break ends only this folder, and the check
            // after closedir() ends the walk.
            if (capReached())
                break;
            ++result.entriesSeen;
            const QByteArray path = joined(folder.path, name);
            if (otherMounts.contains(path))
                continue;
            unsigned char type = entry->d_type;
            // Some file systems leave the type unknown; fstatat without following fills it in, and
            // anything that is neither a folder nor a link is treated as a file.
            if (type == DT_UNKNOWN) {
                struct stat st
                { };
                if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK)
                continue;
            // Hidden folders are skipped along with their tags; hidden files are still checked.
            if (type == DT_DIR && name[0] == '.')
                continue;
            // A folder can be tagged too, and is checked before it is queued.
            if (hasTags(path, attribute))
                result.paths.append(QFile::decodeName(path));
            // The root is depth 0; with maxDepth 2, folders at depth 2 are queued and read, but
            // their subfolders are not.
            if (type == DT_DIR && folder.depth + 1 <= limits.maxDepth)
                folders.push_back({path, folder.depth + 1});
        }
        ::closedir(dir);
        if (result.stoppedByCap)
            break;
    }
    if (result.stoppedByCap)
        TN_DEBUG(QStringLiteral("TaggedItemQuery: crawl of ") + rootPath + QStringLiteral(" stopped at a cap after ")
                 + QString::number(result.entriesSeen) + QStringLiteral(" entries"));
    return result;
}

struct TaggedItemQuery::Core
{
    QString root;
    Limits limits;
    Notify notify;

    mutable QMutex lock; // guards the fields below
    QStringList results;
    QSet<QString> known;
    bool started = false;
    bool gathered = false;
    bool updatesEnabled = true;
    bool updatePending = false; // new items not yet announced
    // Keeps at most one announcement queued on the main thread at a time.
    bool announceScheduled = false;

    // Adds under the lock; true when the item is new.
    bool addLocked(const QString &path)
    {
        // The maxResults cap applies to the combined list; an empty path or one already known is
        // refused.
        if (path.isEmpty() || known.contains(path) || results.size() >= limits.maxResults)
            return false;
        known.insert(path);
        results.append(path);
        return true;
    }
    void scheduleAnnounceLocked(const std::shared_ptr<Core> &self);
};

void TaggedItemQuery::Core::scheduleAnnounceLocked(const std::shared_ptr<Core> &self)
{
    if (!gathered || !updatesEnabled || !updatePending || announceScheduled)
        return;
    announceScheduled = true;
    std::weak_ptr<Core> weak = self;
    Dispatch::main([weak] {
        const auto core = weak.lock();
        if (!core)
            return;
        Notify notify;
        {
            QMutexLocker locker(&core->lock);
            // Cleared first, so an item added from here on can queue the next announcement; if
            // updates were disabled meanwhile, updatePending stays set for enableUpdates().
            core->announceScheduled = false;
            if (!core->updatesEnabled || !core->updatePending)
                return;
            core->updatePending = false;
            // Copied out and called after the lock is released, so the callback may call results()
            // without locking the non-recursive mutex twice.
            notify = core->notify;
        }
        if (notify)
            notify();
    });
}

// Goes to the process-wide current() query, not to a particular instance.
void TaggedItemQuery::noteTaggedItem(const QString &path) { current().addItem(path); }

TaggedItemQuery &TaggedItemQuery::none()
{
    // Limits of zero: the crawl stops before it reads a folder, and no item is kept.
    static TaggedItemQuery none(QString(), Limits{0, 0, 0, 0});
    return none;
}

TaggedItemQuery::TaggedItemQuery(QString root)
    : TaggedItemQuery(std::move(root), Limits())
{
}

TaggedItemQuery::TaggedItemQuery(QString root, Limits limits)
    : m_core(std::make_shared<Core>())
{
    m_core->root = std::move(root);
    m_core->limits = limits;
}

TaggedItemQuery::~TaggedItemQuery() = default;

void TaggedItemQuery::start(Notify notify)
{
    QString root;
    Limits limits;
    {
        QMutexLocker locker(&m_core->lock);
        // Only the first call counts; a later call's notify is dropped.
        if (m_core->started)
            return;
        m_core->started = true;
        m_core->notify = std::move(notify);
        if (m_core->root.isEmpty())
            m_core->root = QDir::homePath();
        root = m_core->root;
        limits = m_core->limits;
    }
    std::weak_ptr<Core> weak = m_core;
    DispatchQueue::global(QoS::Utility).async([weak, root, limits] {
        CrawlResult found = crawl(root, limits);
        Dispatch::main([weak, found = std::move(found)] {
            const auto core = weak.lock();
            if (!core)
                return;
            Notify notify;
            {
                QMutexLocker locker(&core->lock);
                // The crawl's items first, then those noted while it ran.
                const QStringList noted = std::exchange(core->results, {});
                core->known.clear();
                for (const QString &path : found.paths)
                    core->addLocked(path);
                for (const QString &path : noted)
                    core->addLocked(path);
                core->gathered = true;
                // Items noted during the crawl are covered by this first notification.
                core->updatePending = false;
                notify = core->notify;
            }
            if (notify)
                notify();
        });
    });
}

QStringList TaggedItemQuery::results() const
{
    QMutexLocker locker(&m_core->lock);
    return m_core->results;
}

bool TaggedItemQuery::isGathering() const
{
    QMutexLocker locker(&m_core->lock);
    return m_core->started && !m_core->gathered;
}

void TaggedItemQuery::disableUpdates()
{
    QMutexLocker locker(&m_core->lock);
    m_core->updatesEnabled = false;
}

void TaggedItemQuery::enableUpdates()
{
    QMutexLocker locker(&m_core->lock);
    m_core->updatesEnabled = true;
    // Announces items that arrived while updates were disabled, once the first gathering is done.
    m_core->scheduleAnnounceLocked(m_core);
}

void TaggedItemQuery::addItem(const QString &path)
{
    QMutexLocker locker(&m_core->lock);
    if (!m_core->addLocked(path))
        return;
    m_core->updatePending = true;
    m_core->scheduleAnnounceLocked(m_core);
}
