#include "DirItemLoading.h"

#include "AsyncSemaphore.h"
#include "ChildDiff.h"
#include "DebugLog.h"
#include "DeferredUpdates.h"
#include "DirTree.h"
#include "DirectoryReading.h"
#include "Dispatch.h"
#include "FileNames.h"
#include "FileSystem.h"
#include "Identifiers.h"
#include "ListingObserver.h"
#include "MainInbox.h"
#include "ModuleGlobals.h"
#include "MountTable.h"
#include "PathLiveness.h"
#include "SectionIds.h"
#include "WorkerPool.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Folders on mounted volumes (external drives, network shares) and in Nextcloud folders are loaded
// without opening each child. A mounted volume is any path under one of the mount places that
// volumeRootOfPath knows; a cloud-storage provider's folder is not a mounted volume.
// `root`: the path's volume root (volumeRootOfPath).
bool isFastModePath(const QString &path, bool includeVolumesFolder, const std::optional<QString> &root)
{
    if (includeVolumesFolder && path == QLatin1String("/Volumes"))
        return true;
    if (path.startsWith(QLatin1String("/Volumes/")) || path.contains(QLatin1String("/Nextcloud-")))
        return true;
    return root && !root->contains(QLatin1String("/Library/CloudStorage/"));
}

bool isFastModePath(const QString &path, bool includeVolumesFolder)
{
    return isFastModePath(path, includeVolumesFolder, volumeRootOfPath(path));
}

// The name of `path` in the folder `folderPath` when it is an entry of that folder (the folder's
// path, "/" and one more component), encoded as the file system takes it.
std::optional<QByteArray> entryNameIn(const QString &folderPath, const QString &path)
{
    const qsizetype start = folderPath == QLatin1String("/") ? 1 : folderPath.size() + 1;
    if (path.size() <= start || !path.startsWith(folderPath) || path.at(start - 1) != QLatin1Char('/'))
        return std::nullopt;
    const QStringView name = QStringView(path).mid(start);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return QFile::encodeName(name.toString());
}

// Runs work(first, last) over [0, count) in slices on `pool` at once and waits for all of them.
// The slices only use what the caller keeps alive until they have all finished.
template<typename Work>
void runSlices(WorkerPool &pool, qsizetype count, qsizetype sliceSize, const Work &work)
{
    struct Progress
    {
        std::mutex lock;
        std::condition_variable finished;
        qsizetype remaining = 0;
    } progress;
    progress.remaining = (count + sliceSize - 1) / sliceSize;
    for (qsizetype first = 0; first < count; first += sliceSize) {
        const qsizetype last = std::min(count, first + sliceSize);
        pool.start([&progress, &work, first, last] {
            work(first, last);
            std::lock_guard<std::mutex> locker(progress.lock);
            if (--progress.remaining == 0)
                progress.finished.notify_all();
        });
    }
    std::unique_lock<std::mutex> locker(progress.lock);
    progress.finished.wait(locker, [&progress] { return progress.remaining == 0; });
}

// Orders built children by childOrder; of two that rank equal the one built later stands first.
// What childOrder compares is worked out once per child (a collation key of its name), so a
// comparison is a byte compare. Large lists get their keys and are sorted in slices at once on the
// sort pool and then merged; every step is stable, so the order is the one a single stable sort
// gives. The sort pool only ever works on names, so a synchronous load that waits for it never
// waits behind a file-system call.
void sortChildren(QList<DirItemPtr> &children)
{
    std::reverse(children.begin(), children.end());
    const qsizetype count = children.size();
    if (count < 2)
        return;
    const ChildOrdering ordering;
    std::vector<ChildOrderKey> keys(static_cast<size_t>(count));
    std::vector<qsizetype> order(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        order[size_t(i)] = i;
    const auto less = [&keys](qsizetype a, qsizetype b) {
        return ChildOrdering::less(keys[size_t(a)], keys[size_t(b)]);
    };
    const auto makeKeys = [&](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i)
            keys[size_t(i)] = ordering.keyOf(*children[i]);
    };

    constexpr qsizetype parallelFrom = 2048;
    if (count < parallelFrom) {
        makeKeys(0, count);
        std::stable_sort(order.begin(), order.end(), less);
    } else {
        const qsizetype slices = 8;
        const qsizetype sliceSize = (count + slices - 1) / slices;
        qsizetype *data = order.data();
        runSlices(childSortPool(), count, sliceSize, [&](qsizetype first, qsizetype last) {
            makeKeys(first, last);
            std::stable_sort(data + first, data + last, less);
        });
        QList<qsizetype> bounds;
        for (qsizetype first = 0; first < count; first += sliceSize)
            bounds.append(first);
        bounds.append(count);
        // Merge neighbouring runs, left before right, until one run is left.
        while (bounds.size() > 2) {
            QList<qsizetype> merged;
            for (qsizetype k = 0; k + 1 < bounds.size(); k += 2) {
                merged.append(bounds[k]);
                if (k + 2 < bounds.size())
                    std::inplace_merge(data + bounds[k], data + bounds[k + 1], data + bounds[k + 2], less);
            }
            merged.append(count);
            bounds = merged;
        }
    }
    QList<DirItemPtr> sorted;
    sorted.reserve(count);
    for (const qsizetype index : order)
        sorted.append(std::move(children[index]));
    children = std::move(sorted);
}

const QString linkBadge = QStringLiteral("arrowshape.turn.up.forward");

// What is known, when a child is made, of whether it has subfolders.
struct ChildSubfolders
{
    enum class Kind : unsigned char {
        Archive, // a file the tree shows: nothing to look into (the asynchronous load tells them)
        Assumed, // a folder on a volume that is not opened per child: it may have some
        Probed,  // the folder was looked into: `probe` says
        Pending, // a probe runs later (settleExpandability); it may have some until then
        Dead,    // on a volume that stopped answering: it may have some, nothing more is read
    };
    Kind kind = Kind::Assumed;
    SubfolderProbe probe;
};

// One child of a folder being loaded, made from its listing entry, what the load took of the
// folder, and what is known of its subfolders. Both loads make their children here.
// `path`: the path of entry.url as the tree writes paths (urlPathWithoutSlash). `id`: the child's
// id when the caller has it.
// `onVolume`: whether the path has a volume root, when the caller knows. `isDirectory`: the entry
// was listed as a folder (its name's extension then tells nothing).
DirItemPtr makeChildNode(const URLResolution &entry, QString path, bool isDirectory, const ChildLoadRequest &request,
                         const ChildSubfolders &subfolders, const std::shared_ptr<const MountTable> &mounts,
                         std::optional<QUuid> id = std::nullopt, std::optional<bool> onVolume = std::nullopt)
{
    using Kind = ChildSubfolders::Kind;
    DirItemInit init;
    init.path = std::move(path);
    init.isFolder = isDirectory && subfolders.kind != ChildSubfolders::Kind::Archive;
    init.id = id;
    init.onVolume = onVolume;
    init.mountTable = mounts;
    if (request.folder && entryNameIn(request.folderPath, init.path))
        init.folder = request.folder;
    init.parent = request.node;
    init.parentIsInTrash = request.isInTrash;
    init.forceVisible = request.forceVisible;
    init.prefix = entry.isResolved ? volumeIdPrefix(entry.oldUrl) : request.prefix;
    if (entry.isResolved)
        init.originalUrl = entry.oldUrl;
    if (subfolders.kind == Kind::Archive) {
        init.isArchive = true;
    } else {
        if (subfolders.kind != Kind::Probed || subfolders.probe.hasSubDirs)
            init.children = QList<DirItemPtr>{};
        init.isForbidden = subfolders.kind == Kind::Probed && subfolders.probe.error;
        init.expandabilityPending = subfolders.kind == Kind::Pending;
        // A link shows a badge, except in the favourites folder, which holds only links.
        if (entry.isResolved && !request.isFavoritesFolder)
            init.customIcon = linkBadge;
        init.isApp = request.isApp;
        init.isPackage = request.isPackage;
    }
    DirItemPtr child = DirItem::make(init);
    child->fileID = entry.fileID;
    // Nothing more is read on a volume that does not answer, the tags neither.
    if (subfolders.kind == Kind::Dead)
        child->xattrsPending = false;
    return child;
}

// Whether the child folder at `url` has subfolders, read through the load's open folder when it
// is an entry of it.
SubfolderProbe probeChild(const QUrl &url, const ChildLoadRequest &request)
{
    if (request.folder) {
        if (const std::optional<QByteArray> name = entryNameIn(request.folderPath, urlPathWithoutSlash(url)))
            return hasSubfolders(url, *request.folder, *name);
    }
    return hasSubfolders(url);
}

// A child of the asynchronous load: archives are told apart, and folders are looked into right
// here (on the worker) unless the folder's volume is not opened per child.
DirItemPtr makeListedChild(const URLResolution &entry, const ChildLoadRequest &request, bool fastMode,
                           const std::shared_ptr<const MountTable> &mounts)
{
    using Kind = ChildSubfolders::Kind;
    const QString path = urlPathWithoutSlash(entry.url);
    // A folder's URL ends with "/": only a file is told apart by its name's extension.
    const bool isDirectory = entry.url.path().endsWith(QLatin1Char('/'));
    if (!isDirectory && archiveKind(entry.url).has_value())
        return makeChildNode(entry, path, false, request, {Kind::Archive, {}}, mounts);
    if (fastMode)
        return makeChildNode(entry, path, isDirectory, request, {Kind::Assumed, {}}, mounts);
    return makeChildNode(entry, path, isDirectory, request, {Kind::Probed, probeChild(entry.url, request)}, mounts);
}

// What both loads do with the children made from `entries` (in the same order): a document
// container gets an identifier prefix of its own, the prefixes of links and containers are
// collected for registering on the main thread, and the children are put in child order.
void finishChildren(QList<DirItemPtr> &children, const QList<URLResolution> &entries,
                    QList<QPair<QString, QUrl>> &prefixRegistrations)
{
    for (qsizetype index = 0; index < children.size(); ++index) {
        const URLResolution &entry = entries[index];
        const DirItemPtr &child = children[index];
        if (child->isDocumentContainer) {
            child->prefix = volumeIdPrefix(child->destinationUrl());
            child->clearIdCaches();
        }
        if (entry.isResolved)
            prefixRegistrations.append({volumeIdPrefix(entry.oldUrl), entry.url});
        if (child->isDocumentContainer)
            prefixRegistrations.append({child->prefix, child->destinationUrl()});
    }
    sortChildren(children);
}

// Builds one child per entry, in listing order. The entries come in parts, the first ones while
// the folder is still being read; each part is built in slices on the build pool at once. Each
// child is independent of the others (its folder is probed and its attributes read), so the
// result is the same as building them one after another. A folder of few entries, given in one
// part, is built right here.
class ChildBuilder
{
public:
    ChildBuilder(const ChildLoadRequest &request, bool fastMode)
        : m_request(request)
        , m_fastMode(fastMode)
        // One mount table for the whole folder rather than a look at the kernel's per child.
        , m_mounts(MountTable::current())
    {
    }
    // The slices use the parts and the request: they all finish before either goes away.
    ~ChildBuilder() { wait(); }
    ChildBuilder(const ChildBuilder &) = delete;
    ChildBuilder &operator=(const ChildBuilder &) = delete;

    // Entries given so far.
    qsizetype added() const { return m_added; }

    // Starts building the next entries of the listing.
    void add(QList<URLResolution> entries)
    {
        if (entries.isEmpty())
            return;
        m_added += entries.size();
        Part &part = m_parts.emplace_back();
        part.entries = std::move(entries);
        const qsizetype count = part.entries.size();
        part.built.resize(size_t(count));
        constexpr qsizetype sliceSize = 128;
        if (m_parts.size() == 1 && count <= sliceSize) {
            build(part, 0, count);
            return;
        }
        for (qsizetype first = 0; first < count; first += sliceSize) {
            const qsizetype last = std::min(count, first + sliceSize);
            {
                std::lock_guard<std::mutex> locker(m_lock);
                ++m_remaining;
            }
            childBuildPool().start([this, &part, first, last] {
                build(part, first, last);
                std::lock_guard<std::mutex> locker(m_lock);
                if (--m_remaining == 0)
                    m_finished.notify_all();
            });
        }
    }

    // Every child, in the order of the entries given.
    QList<DirItemPtr> finish()
    {
        wait();
        QList<DirItemPtr> children;
        children.reserve(m_added);
        for (Part &part : m_parts) {
            for (DirItemPtr &child : part.built)
                children.append(std::move(child));
        }
        return children;
    }

private:
    struct Part
    {
        QList<URLResolution> entries;
        std::vector<DirItemPtr> built;
    };

    void build(Part &part, qsizetype first, qsizetype last) const
    {
        for (qsizetype index = first; index < last; ++index)
            part.built[size_t(index)] = makeListedChild(part.entries.at(index), m_request, m_fastMode, m_mounts);
    }

    void wait()
    {
        std::unique_lock<std::mutex> locker(m_lock);
        m_finished.wait(locker, [this] { return m_remaining == 0; });
    }

    const ChildLoadRequest &m_request;
    const bool m_fastMode;
    const std::shared_ptr<const MountTable> m_mounts;
    std::deque<Part> m_parts; // stays in place while more parts come
    qsizetype m_added = 0;
    std::mutex m_lock;
    std::condition_variable m_finished;
    qsizetype m_remaining = 0;
};

ChildLoadResult loadSavedSearches(const ChildLoadRequest &request)
{
    ChildLoadResult result;
    const QDir folder(request.destinationUrl.toLocalFile());
    if (!folder.exists()) {
        result.children = QList<DirItemPtr>{};
        return result;
    }
    QStringList names;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        if (info.suffix() == QLatin1String("savedSearch") && info.fileName() != QLatin1String(".savedSearch"))
            names.append(info.fileName());
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return compareNamesLocalized(a, b) < 0; });
    QList<DirItemPtr> children;
    for (const QString &fileName : std::as_const(names)) {
        DirItemInit init;
        init.path = folder.absoluteFilePath(fileName);
        init.prefix = QStringLiteral("searches:");
        init.name = QFileInfo(fileName).completeBaseName();
        init.parent = request.node;
        init.parentIsInTrash = request.isInTrash;
        init.isSearchNode = true;
        children.append(DirItem::make(init));
    }
    result.children = children;
    return result;
}

void finishFailedLoad(const DirItemPtr &node, const QString &error)
{
    TN_DEBUG(QStringLiteral("populate(): ") + error);
    if (node->isPopulating())
        node->endLoad();
}

void registerPrefixes(const QList<QPair<QString, QUrl>> &registrations)
{
    DirTree &tree = sharedDirTree();
    for (const auto &[prefix, url] : registrations)
        tree.registerIdPrefix(prefix, url);
}

// Lists the folders one after the other on one worker and hands each result to the main thread
// in one call. A permit held by limited loads travels with the work and is returned on the main
// thread with the last result, before anything else happens there, on every path (and when the
// work is dropped, with it).
void runLoads(QList<ChildLoadRequest> requests, std::shared_ptr<AsyncSemaphore::Permit> permit)
{
    childLoadPool().start([requests = std::move(requests), permit = std::move(permit)]() mutable {
        for (qsizetype at = 0; at < requests.size(); ++at) {
            ChildLoadResult result = loadChildren(requests[at]);
            DirItemPtr node = std::move(requests[at].node);
            std::shared_ptr<AsyncSemaphore::Permit> held = at + 1 == requests.size() ? std::move(permit) : permit;
            MainInbox::postToMain(
                [node = std::move(node), result = std::move(result), held = std::move(held)]() mutable {
                    held.reset();
                    registerPrefixes(result.prefixRegistrations);
                    if (result.failed)
                        finishFailedLoad(node, result.error);
                    else
                        applyLoadedChildren(node, std::move(result.children));
                });
        }
    });
}

// Whether some registered view lists `parentId` among its expanded rows.
bool isExpandedInSomeView(const QString &parentId)
{
    for (const Weak<TreeViewService> &box : std::as_const(sharedDirTree().outlineViewControllers)) {
        const TreeViewServicePtr controller = box.get();
        if (controller && controller->listsExpandedItemId(parentId))
            return true;
    }
    return false;
}

// --- refresh and merge ---

using ItemPair = QPair<DirItemPtr, DirItemPtr>;

// Whether a child folder can be read changed since it was listed: what was known of it no longer
// holds. A folder that can be read again comes back as the fresh node, to be read when drawn; one
// that no longer can drops what it listed and is hidden, as at a first listing.
bool readabilityChanged(const DirItem &oldChild, const DirItem &newChild)
{
    return oldChild.isForbidden() != newChild.isForbidden();
}

bool rowAttributesDiffer(const DirItem &oldChild, const DirItem &newChild)
{
    // Compared element by element: QList's own comparison hands memcmp the null data of an
    // empty list (a folder whose last tag was just removed), which is undefined.
    const QList<qint64> &oldTags = oldChild.colorTagNumbers();
    const QList<qint64> &newTags = newChild.colorTagNumbers();
    const bool tagsChanged =
        !newChild.xattrsPending && !std::equal(oldTags.cbegin(), oldTags.cend(), newTags.cbegin(), newTags.cend());
    return oldChild.isHidden != newChild.isHidden || oldChild.customIcon != newChild.customIcon
        || oldChild.isIconCustomized != newChild.isIconCustomized || oldChild.labelNumber != newChild.labelNumber
        || tagsChanged || readabilityChanged(oldChild, newChild);
}

void refreshOutlines(const DirItemPtr &node, bool isMerge, const QList<ItemPair> &renamed)
{
    DirTree &tree = sharedDirTree();
    for (const TreeViewServicePtr &controller : tree.liveOutlineViewControllers()) {
        const DirItemPtr selected = controller->selectedItem();
        const QString selectedId = selected ? selected->idText() : QString();
        const bool remembered = isMerge && controller->rememberPendingSelection(selected, renamed);
        const double offset = controller->verticalScrollOffset();
        controller->reloadOutlineItem(node, true);
        if (controller->selectPendingSelection())
            continue;
        if (remembered || !selected || findItemById(tree.allData, nameBasedUUID(selectedId))) {
            const Weak<TreeViewService> box(controller);
            Dispatch::main([box, offset] {
                if (const TreeViewServicePtr alive = box.get())
                    alive->restoreScrollOffset(offset);
            });
        } else {
            controller->selectItemById(selectedId);
        }
    }
}

// A reload that the system refused: the folder became unreadable while it was shown. It turns
// forbidden as a folder that could not be read at its first load, and what it listed before is
// dropped rather than shown as if it were current (a forbidden folder is hidden in its parent).
void finishRefusedReload(const DirItemPtr &node, bool updateOutlines)
{
    TN_DEBUG(QStringLiteral("populate(): refused: ") + node->path);
    node->failLoad(std::nullopt);
    if (updateOutlines) {
        const DirItemPtr parent = node->parent.lock();
        refreshOutlines(parent ? parent : node, false, {});
    }
}

void replaceChildren(const DirItemPtr &node, std::optional<QList<DirItemPtr>> fresh, bool updateOutlines)
{
    if (fresh) {
        for (const DirItemPtr &child : *fresh) {
            child->parent = node;
            child->clearIdCaches();
        }
    }
    node->finishLoad(std::move(fresh));
    if (updateOutlines)
        refreshOutlines(node, false, {});
}

void mergeChildren(const DirItemPtr &node, const QList<DirItemPtr> &fresh, const ChildDifference &difference,
                   const QList<ItemPair> &changed, bool updateOutlines)
{
    QList<DirItemPtr> list = *node->children();
    QHash<QUuid, DirItemPtr> removed;
    QList<DirItemPtr> removedOrder;
    for (qsizetype k = difference.removals.size() - 1; k >= 0; --k) {
        const DirItemPtr oldChild = list.takeAt(difference.removals[k]);
        removed.insert(oldChild->id(), oldChild);
        removedOrder.append(oldChild);
    }
    QList<DirItemPtr> insertedNew;
    for (const int offset : difference.insertions) {
        const DirItemPtr &newChild = fresh[offset];
        DirItemPtr inserted = removed.take(newChild->id());
        if (!inserted) {
            inserted = newChild;
            insertedNew.append(newChild);
        }
        inserted->parent = node;
        inserted->clearIdCaches();
        list.insert(offset, inserted);
    }
    QList<DirItemPtr> leftOver;
    for (const DirItemPtr &oldChild : std::as_const(removedOrder)) {
        if (removed.value(oldChild->id()) == oldChild)
            leftOver.append(oldChild);
    }
    const QList<ItemPair> renamed = DirItem::matchChildrenByFileID(leftOver, insertedNew);

    for (const auto &[oldChild, newChild] : changed) {
        if (readabilityChanged(*oldChild, *newChild)) {
            const qsizetype at = list.indexOf(oldChild);
            if (at >= 0) {
                newChild->parent = node;
                newChild->clearIdCaches();
                list[at] = newChild;
            }
            continue;
        }
        oldChild->isHidden = newChild->isHidden;
        oldChild->customIcon = newChild->customIcon;
        oldChild->isIconCustomized = newChild->isIconCustomized;
        oldChild->labelNumber = newChild->labelNumber;
        if (!newChild->xattrsPending) {
            oldChild->tags = newChild->tags;
            oldChild->setColorTags(newChild->colorTags());
            oldChild->setColorTagNumbers(newChild->colorTagNumbers());
        }
    }
    node->finishLoad(std::move(list));
    if (updateOutlines)
        refreshOutlines(node, true, renamed);
}

} // namespace

QString urlPathWithoutSlash(const QUrl &url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

int compareNamesLocalized(const QString &a, const QString &b)
{
    thread_local const QCollator collator = [] {
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates); // the C collation ignores numbers
        QCollator made(locale);
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(a, b);
}

WorkerPool &childLoadPool()
{
    static WorkerPool *pool = new WorkerPool(std::max(8, QThread::idealThreadCount()));
    return *pool;
}

WorkerPool &childBuildPool()
{
    static WorkerPool *pool = new WorkerPool(std::max(4, QThread::idealThreadCount()));
    return *pool;
}

WorkerPool &childSortPool()
{
    static WorkerPool *pool = new WorkerPool(std::max(4, QThread::idealThreadCount()));
    return *pool;
}

WorkerPool &probePool()
{
    static WorkerPool *pool = new WorkerPool(16);
    return *pool;
}

WorkerPool &localProbePool()
{
    static WorkerPool *pool = new WorkerPool(std::max(4, QThread::idealThreadCount()));
    return *pool;
}

ChildLoadRequest ChildLoadRequest::of(const DirItemPtr &node)
{
    ChildLoadRequest request = ofFolder(node);
    request.destinationUrl = node->destinationUrl();
    request.isFavoritesFolder = request.favoritesFolder && *request.favoritesFolder == request.destinationUrl;
    return request;
}

std::optional<ChildLoadRequest> ChildLoadRequest::ofLocalFolder(const DirItemPtr &node)
{
    // The node's URL is the directory URL of its path, which reads back as the path itself.
    if (!node->destinationIsDirectoryPath() || !node->path.startsWith(QLatin1Char('/'))
        || node->path.startsWith(QLatin1String("//")))
        return std::nullopt;
    ChildLoadRequest request = ofFolder(node);
    request.folderPath = node->path;
    while (request.folderPath.size() > 1 && request.folderPath.endsWith(QLatin1Char('/')))
        request.folderPath.chop(1);
    // The URL is made only for the short path of the favourites folder.
    request.isFavoritesFolder = request.favoritesFolder
        && urlPathWithoutSlash(*request.favoritesFolder) == request.folderPath
        && *request.favoritesFolder == node->destinationUrl();
    return request;
}

ChildLoadRequest ChildLoadRequest::ofFolder(const DirItemPtr &node)
{
    ChildLoadRequest request;
    request.node = node;
    request.path = node->path;
    request.prefix = node->prefix;
    request.nodeType = node->nodeType;
    request.isArchive = node->isArchive;
    request.isSearchNode = node->isSearchNode;
    request.isApp = node->isApp;
    request.isPackage = node->isPackage;
    request.forceVisible = node->forceVisible;
    request.isInTrash = node->isInTrash;
    request.favoritesFolder = favoritesFolderURL();
    return request;
}

ChildLoadResult loadChildren(const ChildLoadRequest &request)
{
    ChildLoadResult result;
    if (request.isArchive || request.isSearchNode || hasRemotePrefix(request.prefix))
        return result;
    if (request.nodeType == SectionId::searches)
        return loadSavedSearches(request);

    ListingObserver::current().aboutToList(request.destinationUrl);
    // A folder on the system's own disk is opened once, and its entries are looked up from
    // there. One on a mounted volume is not held open while its children are built, which may
    // take long: the volume could not be unmounted meanwhile.
    ChildLoadRequest through = request;
    std::optional<FileSystem::Folder> opened;
    through.folderPath = urlPathWithoutSlash(request.destinationUrl);
    if (!volumeRootOfPath(through.folderPath)) {
        opened.emplace(through.folderPath);
        if (opened->isOpen())
            through.folder = &*opened;
    }
    // Children are built while the rest of a large folder is still being read.
    const bool fastMode = isFastModePath(request.path, false);
    ChildBuilder builder(through, fastMode);
    const auto onPart = [&builder](qsizetype first, const QList<URLResolution> &entries) {
        builder.add(entries.mid(first));
    };
    FileResult<QList<URLResolution>> listing = through.folder
        ? listChildren(request.destinationUrl, *through.folder, onPart)
        : listChildren(request.destinationUrl, onPart);
    if (!listing.ok()) {
        result.failed = true;
        result.error = listing.errorString();
        result.errorNumber = listing.error();
        return result;
    }
    const QList<URLResolution> entries = listing.take();
    if (entries.isEmpty())
        return result;

    builder.add(entries.mid(builder.added()));
    QList<DirItemPtr> children = builder.finish();
    finishChildren(children, entries, result.prefixRegistrations);
    result.children = std::move(children);
    return result;
}

void applyLoadedChildren(const DirItemPtr &node, std::optional<QList<DirItemPtr>> children)
{
    node->finishLoad(std::move(children));
    for (const Weak<TreeViewService> &box : std::as_const(sharedDirTree().outlineViewControllers)) {
        if (const TreeViewServicePtr controller = box.get())
            controller->reloadOutlineItem(node, true);
    }
}

void DirItem::startPopulating(bool limitedMode)
{
    if (m_populated || isUnmounted) {
        if (isPopulating())
            endLoad();
        return;
    }
    if (limitedMode)
        startLimitedLoads({shared_from_this()});
    else
        runLoads({ChildLoadRequest::of(shared_from_this())}, nullptr);
}

void startLimitedLoads(const QList<DirItemPtr> &nodes)
{
    // As many slices as the semaphore has permits, each listed by one worker: a batch wakes a few
    // threads and takes a few permits on the main thread, not one each per folder, and a folder
    // that hangs holds up its own slice only.
    constexpr qsizetype slices = 4;
    const qsizetype sliceSize = (nodes.size() + slices - 1) / slices;
    for (qsizetype first = 0; first < nodes.size(); first += sliceSize) {
        // The permit is taken first; whether each load is still wanted is decided on the main
        // thread then.
        populateSemaphore().wait(DispatchQueue::currentTaskPriority(), DispatchQueue::main(),
                                 [slice = nodes.mid(first, sliceSize)](AsyncSemaphore::Permit permit) {
                                     QList<ChildLoadRequest> requests;
                                     for (const DirItemPtr &node : slice) {
                                         // The parent row is collapsed everywhere: stay unloaded, so that the next
                                         // draw of the row asks again.
                                         const DirItemPtr parentNode = node->parent.lock();
                                         if (parentNode && !isExpandedInSomeView(parentNode->idText()))
                                             node->endLoad();
                                         else
                                             requests.append(ChildLoadRequest::of(node));
                                     }
                                     if (!requests.isEmpty())
                                         runLoads(std::move(requests),
                                                  std::make_shared<AsyncSemaphore::Permit>(std::move(permit)));
                                 });
    }
}

void refreshChildren(const DirItemPtr &node, bool updateOutlines)
{
    ChildLoadRequest request = ChildLoadRequest::of(node);
    childLoadPool().start([request = std::move(request), updateOutlines]() mutable {
        ChildLoadResult result = loadChildren(request);
        DirItemPtr node = std::move(request.node);
        MainInbox::postToMain([node = std::move(node), result = std::move(result), updateOutlines]() mutable {
            registerPrefixes(result.prefixRegistrations);
            if (result.failed && (result.errorNumber == EACCES || result.errorNumber == EPERM)) {
                finishRefusedReload(node, updateOutlines);
                return;
            }
            if (result.failed) {
                finishFailedLoad(node, result.error);
                return;
            }
            mergeRefreshedChildren(node, std::move(result.children), updateOutlines);
        });
    });
}

void retryForbiddenNode(const DirItemPtr &node)
{
    if (!node || !node->isForbidden() || node->isPopulating())
        return;
    TN_DEBUG(QStringLiteral("populate(): trying a forbidden folder again: ") + node->path);
    node->forgetForbidden();
    node->beginLoad();
    refreshChildren(node, true);
    if (const DirItemPtr parent = node->parent.lock())
        refreshOutlines(parent, false, {});
}

void mergeRefreshedChildren(const DirItemPtr &node, std::optional<QList<DirItemPtr>> fresh, bool updateOutlines)
{
    const QList<DirItemPtr> oldList = node->children().value_or(QList<DirItemPtr>{});
    const QList<DirItemPtr> newList = fresh.value_or(QList<DirItemPtr>{});
    if (!oldList.isEmpty() && !newList.isEmpty()) {
        // Compared here, on the main thread, against the list the node has now.
        QList<QUuid> oldIds, newIds;
        oldIds.reserve(oldList.size());
        newIds.reserve(newList.size());
        for (const DirItemPtr &child : oldList)
            oldIds.append(child->id());
        QHash<QUuid, DirItemPtr> firstNewById;
        for (const DirItemPtr &child : newList) {
            newIds.append(child->id());
            if (!firstNewById.contains(child->id()))
                firstNewById.insert(child->id(), child);
        }
        const ChildDifference difference = childDifference(oldIds, newIds);
        QList<ItemPair> changed;
        for (const DirItemPtr &oldChild : oldList) {
            const DirItemPtr twin = firstNewById.value(oldChild->id());
            if (twin && rowAttributesDiffer(*oldChild, *twin))
                changed.append({oldChild, twin});
        }
        if (difference.isEmpty() && changed.isEmpty()) {
            node->endLoad();
            return;
        }
        mergeChildren(node, newList, difference, changed, updateOutlines);
        return;
    }
    const std::optional<QList<DirItemPtr>> &children = node->children();
    const bool bothNone = !children && !fresh;
    const bool bothEmpty = children && fresh && children->isEmpty() && fresh->isEmpty();
    if (bothNone || bothEmpty) {
        node->finishLoad();
        return;
    }
    replaceChildren(node, std::move(fresh), updateOutlines);
}

// --- synchronous loading ---

namespace {

struct ProbeBox
{
    std::mutex lock;
    std::condition_variable finished;
    QHash<int, SubfolderProbe> results;
    int remaining = 0;
};

// One entry of a synchronous load to look into: its position in the listing, the entry and,
// when it is an entry of the load's open folder, its name there.
struct LocalProbe
{
    int position = 0;
    ListedChildPath entry;
    std::optional<QByteArray> name;
};

SubfolderProbe probeLocal(const LocalProbe &probe, const FileSystem::Folder *folder)
{
    if (!folder || !probe.name)
        return hasSubfolders(probe.entry.url());
    // Only a folder is looked into; the path is used as it is, without a URL.
    return probe.entry.isDirectory ? hasSubfolders(probe.entry.path, *folder, *probe.name) : SubfolderProbe{};
}

// Probes the local entries concurrently and waits for all of them. They are on the system's own
// disk (no volume root), and have a pool of their own, so a hung mount elsewhere cannot hold the
// main thread here. A single entry is probed right here: the wait would be as long.
QHash<int, SubfolderProbe> probeLocalEntries(const QList<LocalProbe> &probes, const FileSystem::Folder *folder)
{
    if (probes.size() == 1)
        return {{probes.first().position, probeLocal(probes.first(), folder)}};
    auto box = std::make_shared<ProbeBox>();
    box->remaining = int(probes.size());
    for (const LocalProbe &probe : probes) {
        // The folder stays open until every probe has returned: this function waits for them.
        localProbePool().start([box, probe, folder] {
            const SubfolderProbe result = probeLocal(probe, folder);
            std::lock_guard<std::mutex> locker(box->lock);
            box->results.insert(probe.position, result);
            if (--box->remaining == 0)
                box->finished.notify_all();
        });
    }
    std::unique_lock<std::mutex> locker(box->lock);
    box->finished.wait(locker, [&box] { return box->remaining == 0; });
    return box->results;
}

// The remainder of `path` below the folder `folderPath` when it is an entry of it: "/" and the
// name ("name" alone below "/"), as NameHashState takes it.
std::optional<QStringView> entryRemainder(const QString &folderPath, const QString &path)
{
    const bool root = folderPath == QLatin1String("/");
    const qsizetype start = root ? 1 : folderPath.size();
    if (path.size() <= start + (root ? 0 : 1) || !path.startsWith(folderPath)
        || (!root && path.at(start) != QLatin1Char('/')))
        return std::nullopt;
    const QStringView remainder = QStringView(path).sliced(start);
    const QStringView name = root ? remainder : remainder.sliced(1);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return remainder;
}

// What a synchronous read of one folder needs of its node, taken where the node may be read (the
// main thread, or the worker that made the node and shares it with no one yet).
struct NodeRead
{
    bool remote = false;
    // Listed by its path (ChildLoadRequest::ofLocalFolder), not by its URL.
    bool local = false;
    // A folder the walk down a path opens (on the system's own disk, named by its path).
    bool openable = false;
    ChildLoadRequest request;

    static NodeRead of(const DirItemPtr &node)
    {
        NodeRead read;
        read.remote = hasRemotePrefix(node->prefix);
        if (read.remote)
            return read;
        // A folder listed by its path needs no URL: in a deep folder, making one and reading its
        // path back costs more than the listing.
        const std::optional<ChildLoadRequest> local = ChildLoadRequest::ofLocalFolder(node);
        read.local = local.has_value();
        read.request = local ? *local : ChildLoadRequest::of(node);
        if (!read.local)
            read.request.folderPath = urlPathWithoutSlash(read.request.destinationUrl);
        read.openable = node->destinationIsPath() && !node->path.isEmpty() && !volumeRootOfPath(node->path);
        return read;
    }

    // The URL a ListingObserver is given (made only for one).
    QUrl hookUrl() const
    {
        return local ? QUrl::fromLocalFile(request.folderPath == QLatin1String("/") ? request.folderPath
                                                                                    : request.folderPath + u'/')
                     : request.destinationUrl;
    }
};

// The outcome of a synchronous read of one folder, put in place by applyNodeRead.
struct NodeReadResult
{
    enum class Outcome { Skipped, NotAnswering, Failed, Loaded };
    Outcome outcome = Outcome::Skipped;
    std::optional<QList<DirItemPtr>> children;
    QList<QPair<QString, QUrl>> registrations;
    QList<PendingExpandability> pending;
};

// Lists the folder of `read` and builds its children (any thread; the node itself is not read).
// `folder`: the node's folder, held open by the caller, to read it through (or null: it is read
// by its path). `hash`: the node's prefix and path hashed (or null), for the ids of its entries.
// `beforeListing` runs right before the folder is listed.
NodeReadResult readNodeSync(const NodeRead &read, const FileSystem::Folder *folder, const NameHashState *hash,
                            const std::function<void()> &beforeListing)
{
    using Kind = ChildSubfolders::Kind;
    using Outcome = NodeReadResult::Outcome;
    NodeReadResult result;
    if (read.remote)
        return result;
    ChildLoadRequest request = read.request;
    const bool local = read.local;
    const QString folderPath = request.folderPath;
    const std::optional<QString> folderRoot = volumeRootOfPath(folderPath);
    // A folder on a volume that stopped answering is not opened on the main thread; it stays
    // unloaded (not forbidden) so that a later attempt can load it once the volume answers.
    if (!isVolumeRootLive(folderRoot)) {
        TN_DEBUG(QStringLiteral("DirItem.populateDirSync: not answering: ") + folderPath);
        result.outcome = Outcome::NotAnswering;
        return result;
    }
    if (beforeListing)
        beforeListing();
    request.folder = folder;
    // Each entry with its path: listed by path, the plain entries come without URLs; otherwise
    // each entry's path is read from its URL once.
    QList<ListedChildPath> paths;
    if (local) {
        FileResult<QList<ListedChildPath>> listing = listChildPathsOfPath(folderPath, folder);
        if (!listing.ok()) {
            TN_DEBUG(QStringLiteral("DirItem.populateDirSync: ") + listing.errorString());
            result.outcome = Outcome::Failed;
            return result;
        }
        paths = listing.take();
    } else {
        FileResult<QList<URLResolution>> listing =
            folder ? listChildren(request.destinationUrl, *folder) : listChildren(request.destinationUrl);
        if (!listing.ok()) {
            TN_DEBUG(QStringLiteral("DirItem.populateDirSync: ") + listing.errorString());
            result.outcome = Outcome::Failed;
            return result;
        }
        paths.reserve(listing.value().size());
        for (const URLResolution &entry : listing.value())
            paths.append(ListedChildPath::of(entry));
    }
    // The entries as the children are made of them (the URLs of plain ones unused there).
    QList<URLResolution> entries;
    entries.reserve(paths.size());
    for (const ListedChildPath &entry : std::as_const(paths))
        entries.append(entry.entry);
    const bool fastMode = isFastModePath(folderPath, true, folderRoot);

    // Only entries on the system's own disk are looked into before the load ends; the others are
    // probed afterwards, or not at all when their volume does not answer.
    QList<ChildSubfolders> subfolders(entries.size(), ChildSubfolders{fastMode ? Kind::Assumed : Kind::Pending, {}});
    // Whether each entry is on a volume, where it was found out.
    QList<std::optional<bool>> onVolume(entries.size());
    if (!fastMode) {
        QList<LocalProbe> probes;
        for (int position = 0; position < entries.size(); ++position) {
            const ListedChildPath &entry = paths[position];
            // An entry of the folder is on the folder's volume, or is the root of one.
            const std::optional<QString> root = entry.isEntry
                ? volumeRootOfEntry(entry.path, folderPath == QLatin1String("/") ? 0 : folderPath.size(), folderRoot)
                : volumeRootOfPath(entry.path);
            onVolume[position] = root.has_value();
            if (!isVolumeRootLive(root))
                subfolders[position].kind = Kind::Dead;
            else if (!root)
                probes.append({position, entry, folder ? entryNameIn(folderPath, entry.path) : std::nullopt});
        }
        if (!probes.isEmpty()) {
            const QHash<int, SubfolderProbe> probed = probeLocalEntries(probes, folder);
            for (auto it = probed.cbegin(); it != probed.cend(); ++it)
                subfolders[it.key()] = {Kind::Probed, it.value()};
        }
    }

    QList<DirItemPtr> children;
    children.reserve(entries.size());
    const std::shared_ptr<const MountTable> mounts = MountTable::current();
    // An entry that keeps the folder's prefix takes its id from the folder's hash state: the
    // folder's path is not hashed again for each of them.
    const bool carriesHash = hash && request.path.size() == folderPath.size();
    for (int position = 0; position < entries.size(); ++position) {
        std::optional<QUuid> id;
        if (carriesHash && !entries[position].isResolved) {
            if (const std::optional<QStringView> remainder = entryRemainder(folderPath, paths[position].path)) {
                NameHashState entryHash = *hash;
                entryHash.append(*remainder);
                id = entryHash.uuid();
            }
        }
        children.append(makeChildNode(entries[position], paths[position].path, paths[position].isDirectory, request,
                                      subfolders[position], mounts, id, onVolume[position]));
    }
    for (int position = 0; position < entries.size(); ++position) {
        if (subfolders[position].kind == Kind::Pending)
            result.pending.append({children[position], paths[position].url()});
    }
    finishChildren(children, entries, result.registrations);
    result.outcome = Outcome::Loaded;
    if (!entries.isEmpty())
        result.children = std::move(children);
    return result;
}

// Main thread: puts what readNodeSync found in place in `node`.
void applyNodeRead(const DirItemPtr &node, NodeReadResult result)
{
    using Outcome = NodeReadResult::Outcome;
    switch (result.outcome) {
    case Outcome::Skipped: node->endLoad(); return;
    case Outcome::NotAnswering: node->endLoad(); return;
    case Outcome::Failed: node->failLoad(); return;
    case Outcome::Loaded: break;
    }
    registerPrefixes(result.registrations);
    if (!result.pending.isEmpty())
        probePendingExpandability(result.pending);
    node->finishLoad(std::move(result.children));
}

// Loads the node's children on the calling (main) thread; `folder` and `hash` as readNodeSync
// takes them.
void loadNodeSync(const DirItemPtr &node, const FileSystem::Folder *folder, const NameHashState *hash)
{
    if (hasRemotePrefix(node->prefix))
        return;
    node->beginLoad();
    const NodeRead read = NodeRead::of(node);
    NodeReadResult result = readNodeSync(read, folder, hash, [&read] {
        if (ListingObserver::isWatching())
            ListingObserver::current().aboutToListOnMain(read.hookUrl());
    });
    applyNodeRead(node, std::move(result));
}

} // namespace

bool needsSyncLoad(const DirItemPtr &node)
{
    if (!node || node->isForbidden() || node->populated() || node->isPopulating())
        return false;
    return !(node->prefix.isEmpty() && node->path == QLatin1String("/#"));
}

void populateDirSync(QList<DirItemPtr> &items, const QString &id)
{
    if (id.isEmpty() || id == QLatin1String("/#"))
        return;
    walkNodesWithId(items, id, [](const DirItemPtr &node) {
        if (node->isForbidden() || node->populated() || node->isPopulating())
            return false;
        loadNodeSync(node, nullptr, nullptr);
        return true;
    });
}

void populateNodeSync(const DirItemPtr &node)
{
    if (needsSyncLoad(node))
        loadNodeSync(node, nullptr, nullptr);
}

PathWalk::PathWalk() = default;
PathWalk::~PathWalk() = default;

void PathWalk::load(const DirItemPtr &node, bool force)
{
    const DirItemPtr above = std::exchange(m_node, node);
    const std::unique_ptr<FileSystem::Folder> aboveFolder = std::move(m_folder);
    const bool aboveRelative = std::exchange(m_relative, false);
    std::optional<NameHashState> aboveHash = std::exchange(m_hash, std::nullopt);
    const bool wanted = node && (force ? !node->isPopulating() && !node->isForbidden() : needsSyncLoad(node));
    // Only a folder that is read is opened and hashed: the loaded part of a path costs no system
    // call, and a walk through it to a deep folder no open per level.
    if (wanted) {
        // The node's hash state goes on from the one above when it is an entry of it with the
        // same prefix: one name hashed per level rather than the whole path.
        std::optional<QStringView> remainder;
        if (aboveHash && above && node->prefix == above->prefix && node->parent.lock() == above)
            remainder = entryRemainder(above->path, node->path);
        if (remainder) {
            aboveHash->append(*remainder);
            m_hash = std::move(aboveHash);
        } else {
            m_hash.emplace(node->prefix, node->path);
        }
        // Folders on mounted volumes are read by their paths, after the check that the volume
        // answers; a node of another kind (a section, an archive) has no folder to open.
        const bool openable = node->destinationIsPath() && !node->path.isEmpty() && !hasRemotePrefix(node->prefix)
            && !volumeRootOfPath(node->path);
        if (openable) {
            const std::optional<QByteArray> name = aboveFolder && above && node->parent.lock() == above
                ? entryNameIn(above->path, node->path)
                : std::nullopt;
            if (name) {
                m_folder = std::make_unique<FileSystem::Folder>(*aboveFolder, *name);
                m_relative = true;
                // Listed in the folder above a moment ago and gone now: that folder may no
                // longer be the one at its path.
                if (!m_folder->isOpen())
                    m_lost = true;
            } else {
                m_folder = std::make_unique<FileSystem::Folder>(node->path);
            }
            if (!m_folder->isOpen()) {
                m_folder.reset();
                m_relative = false;
            }
        }
    }
    // A folder opened from the one above and not taken further is checked before it is closed.
    if (aboveRelative && !m_relative && !aboveFolder->isAt(above->path))
        m_lost = true;
    if (!wanted)
        return;
    loadNodeSync(node, m_folder.get(), &*m_hash);
    if (m_relative)
        m_loaded.append(node);
}

bool PathWalk::foldersStayed() const { return !m_lost && (!m_relative || m_folder->isAt(m_node->path)); }

namespace {

// One folder read by a walk in the background: its node and what was found in it.
struct PathLevel
{
    DirItemPtr node;
    NodeReadResult result;
};

// Reads `first` (its facts taken as `firstRead`) and, below it, the folders named by `pieces`,
// each opened from the one above as PathWalk does. Any thread: `first` is only passed along; the
// nodes below it are made here and shared with no one yet. `walked`: the path the walk gives
// `first`; `prefix`: the identifier prefix of the path. `stayed`: false when a folder read
// through was found away from its path.
QList<PathLevel> readPathLevels(const DirItemPtr &first, const NodeRead &firstRead, QString walked,
                                const QString &prefix, const QStringList &pieces, bool *stayed)
{
    using Outcome = NodeReadResult::Outcome;
    QList<PathLevel> levels;
    *stayed = true;
    std::unique_ptr<FileSystem::Folder> folder;
    bool relative = false;
    std::optional<NameHashState> hash;
    QString abovePath;
    DirItemPtr node = first;
    NodeRead read = firstRead;
    for (qsizetype index = 0;; ++index) {
        const QString path = read.request.path;
        std::optional<QStringView> remainder;
        if (hash && index > 0)
            remainder = entryRemainder(abovePath, path);
        if (remainder)
            hash->append(*remainder);
        else
            hash.emplace(read.request.prefix, path);
        const std::unique_ptr<FileSystem::Folder> above = std::move(folder);
        const bool aboveRelative = std::exchange(relative, false);
        if (read.openable) {
            const std::optional<QByteArray> name = above ? entryNameIn(abovePath, path) : std::nullopt;
            if (name) {
                folder = std::make_unique<FileSystem::Folder>(*above, *name);
                relative = true;
                if (!folder->isOpen())
                    *stayed = false;
            } else {
                folder = std::make_unique<FileSystem::Folder>(path);
            }
            if (!folder->isOpen()) {
                folder.reset();
                relative = false;
            }
        }
        if (aboveRelative && !relative && !above->isAt(abovePath))
            *stayed = false;
        NodeReadResult result = readNodeSync(read, folder.get(), &*hash, [&read] {
            if (ListingObserver::isWatching())
                ListingObserver::current().aboutToList(read.hookUrl());
        });
        DirItemPtr next;
        if (result.outcome == Outcome::Loaded && result.children && index < pieces.size()) {
            walked += u'/';
            walked += pieces[index];
            for (const DirItemPtr &child : *result.children) {
                if (child && child->path == walked && child->prefix == prefix) {
                    next = child;
                    break;
                }
            }
        }
        levels.append({std::move(node), std::move(result)});
        if (!next || !needsSyncLoad(next)) {
            if (relative && !folder->isAt(path))
                *stayed = false;
            break;
        }
        abovePath = path;
        node = std::move(next);
        read = NodeRead::of(node);
    }
    return levels;
}

} // namespace

void loadPathInBackground(const DirItemPtr &node, const QString &walked, const QString &prefix,
                          const QStringList &pieces, std::function<void()> done)
{
    NodeRead read = NodeRead::of(node);
    node->beginLoad();
    childLoadPool().start([node, read = std::move(read), walked, prefix, pieces, done = std::move(done)]() mutable {
        bool stayed = true;
        QList<PathLevel> levels = readPathLevels(node, read, walked, prefix, pieces, &stayed);
        // A folder on the way was renamed or replaced while it was read: what was read through
        // it may belong to another path. The walk is made once more from the top.
        if (!stayed)
            levels = readPathLevels(node, read, walked, prefix, pieces, &stayed);
        // Only the main thread lets go of a node of the tree.
        read = {};
        MainInbox::postToMain([node = std::move(node), levels = std::move(levels), done = std::move(done)]() mutable {
            for (PathLevel &level : levels) {
                // Each folder's load ends as one made here ends: a view re-expands the rows it
                // remembers as expanded once they are loaded.
                if (!level.node->isPopulating())
                    level.node->beginLoad();
                applyNodeRead(level.node, std::move(level.result));
            }
            if (done)
                done();
        });
    });
}

void repopulateItem(QList<DirItemPtr> &items, const QString &id)
{
    walkNodesWithId(items, id, [](const DirItemPtr &node) {
        if (node->isForbidden() || node->deferReload())
            return false;
        node->beginLoad();
        refreshChildren(node, true);
        return true;
    });
}
