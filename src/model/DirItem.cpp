#include "DirItem.h"

#include "DebugLog.h"
#include "Dispatch.h"
#include "ExtendedAttributes.h"
#include "FileMetadata.h"
#include "FileNames.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MountTable.h"
#include "PathLiveness.h"
#include "Preferences.h"
#include "SectionIds.h"
#include "SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>

namespace {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

QUrl fileUrl(const QString &path, bool directory)
{
    if (path.isEmpty())
        return QUrl::fromLocalFile(path);
    if (directory && !path.endsWith('/'))
        return QUrl::fromLocalFile(path + '/');
    if (!directory && path.size() > 1 && path.endsWith('/'))
        return QUrl::fromLocalFile(path.chopped(1));
    return QUrl::fromLocalFile(path);
}

// The last component of a path ("/" for the root), ignoring a trailing "/".
QString lastComponentOf(QString path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path == "/")
        return path;
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString lastComponentOf(const QUrl &url) { return lastComponentOf(url.isLocalFile() ? url.toLocalFile() : url.path()); }

// The parent folder's path of a path (trailing "/" ignored).
QString parentPathOf(QString path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int slash = path.lastIndexOf('/');
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString userHomePath() { return QDir::cleanPath(QDir::homePath()); }

// A path that QUrl::fromLocalFile keeps as it is and QUrl::path() gives back unchanged: absolute,
// no "//" start (a host), and only characters no form of the URL writes encoded. Such a path's URL
// facts (its last component, its archive kind) can be read from the path itself.
bool isPlainPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//")))
        return false;
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
                continue;
            switch (u) {
            case ' ':
            case '-':
            case '.':
            case '_':
            case '~':
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case ':':
            case '@':
            case '/': continue;
            default: return false;
            }
        }
        if (u < 0xA0 || (u >= 0xD800 && u < 0xE000) || (u >= 0xFDD0 && u <= 0xFDEF) || u >= 0xFFFE)
            return false;
    }
    return true;
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace

// ---- construction ----

DirItemPtr DirItem::make(const DirItemInit &init)
{
    const bool reads = !(init.path.isEmpty() && !init.prefix.isEmpty()) && !hasRemotePrefix(init.prefix);
    auto item = std::make_shared<DirItem>(ConstructionKey{}, init, reads ? readFacts(init) : DirItemFacts{});
    if (reads) {
        // Tags and custom icon need the finished node (the deferred read keeps a reference to
        // it). Those of a node made on the main thread on a volume that may answer slowly are
        // read later, in a batch off the main thread; the label number comes with them.
        const bool onVolume = init.onVolume ? *init.onVolume : volumeRootOfPath(item->path).has_value();
        item->readTagsAndIcon(onVolume && onMainThread(), init.folder);
    }
    return item;
}

DirItemPtr DirItem::makeFromFacts(const DirItemInit &init, const DirItemFacts &facts)
{
    return std::make_shared<DirItem>(ConstructionKey{}, init, facts);
}

DirItemFacts DirItem::readFacts(const DirItemInit &init)
{
    DirItemFacts facts;
    const QString &path = init.path;
    // Held, not referenced: the table current() hands out goes once the mounts change and the
    // watcher thread lets go of it.
    const std::shared_ptr<const MountTable> mounts = init.mountTable ? init.mountTable : MountTable::current();
    const FileResourceValues values = FileMetadata::resourceValues(path, false, *mounts);
    facts.isHidden = values.isHidden;
    facts.isApplication = values.isApplication;
    facts.isPackage = values.isPackage;

    if (lastComponentOf(path) == QLatin1String("Documents") && Preferences::value(Settings::containersInICloud)) {
        const QString container = parentPathOf(path);
        const QString containers = QDir::cleanPath(userHomePath() + QStringLiteral("/Library/Mobile Documents"));
        if (QDir::cleanPath(parentPathOf(container)) == containers
            && lastComponentOf(container) != QLatin1String("com~apple~CloudDocs")) {
            facts.isDocumentContainer = true;
            facts.isHidden = facts.isHidden || FileMetadata::resourceValues(container, false, *mounts).isHidden;
            facts.containerAppName = appNameForICloudContainer(lastComponentOf(container));
        }
    }

    facts.isVolume = values.isVolume;
    if (facts.isVolume) {
        if (const std::optional<MountEntry> volume = mounts->volumeAt(path)) {
            facts.isExternal = !volume->isInternal;
            facts.isLocalVolume = volume->isLocal();
            // Network volumes can always be ejected.
            facts.isEjectable = volume->isEjectable || !volume->isLocal();
            facts.remountUrl = volume->remountUrl;
            facts.volumeUUID = volume->uuid;
            facts.volumeName = volume->name;
        }
    }
    return facts;
}

DirItem::DirItem(ConstructionKey, const DirItemInit &init, const DirItemFacts &facts)
{
    path = init.path;

    // For a plain path, the URL facts below are read from the path: no URL is built for them.
    const bool plainPath = isPlainPath(path);
    const QString pathName = plainPath ? lastComponentOf(path) : QString();
    std::optional<ArchiveKind> pathKind;
    if (!init.isFolder)
        pathKind = plainPath ? archiveKindOfName(pathName) : archiveKind(QUrl::fromLocalFile(path));
    const bool isDirectory = !(init.isArchive || pathKind.has_value() || init.isSearchNode);
    // destinationUrl is the file URL of `path`, made when asked; a section node's is stored.
    bool destinationIsFileUrl = false;

    if (path.isEmpty() && !init.prefix.isEmpty()) {
        QUrl url(init.prefix + QStringLiteral("///"), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            const QByteArray encoded = QUrl::toPercentEncoding(init.prefix, "/");
            url = QUrl(QStringLiteral("texttag:///") + QString::fromLatin1(encoded), QUrl::StrictMode);
            if (!url.isValid())
                url = QUrl::fromLocalFile(QStringLiteral("/"));
        }
        setDestinationUrl(url);
    } else {
        m_destinationIsDirectory = isDirectory;
        destinationIsFileUrl = true;
    }

    prefix = init.prefix;
    m_children = init.children;
    name = init.name;
    customIcon = init.customIcon;
    isIconCustomized = init.isIconCustomized;
    nodeType = init.nodeType;
    parent = init.parent;

    if (nodeType == SectionId::trash) {
        isInTrash = true;
    } else if (init.parent) {
        if (init.parentIsInTrash) {
            isInTrash = *init.parentIsInTrash;
        } else if (onMainThread()) {
            isInTrash = init.parent->isInTrash;
        } else {
            TN_DEBUG(QStringLiteral("DirItem.init: parent's trash state not given off the main thread: ") + path);
        }
    }

    m_populated = init.populated;
    m_isForbidden = init.isForbidden;
    m_expandabilityPending = init.expandabilityPending;
    isSearchNode = init.isSearchNode;
    forceVisible = init.forceVisible;

    const bool plainFileUrl = plainPath && destinationIsFileUrl;
    const std::optional<ArchiveKind> destinationKind = plainFileUrl ? pathKind : archiveKind(destinationUrl());
    isArchive = destinationKind.has_value() || init.isArchive;
    if (isArchive && destinationKind && isReadOnlyArchiveKind(destinationKind))
        isReadOnlyArchive = true;

    // Most nodes were not reached through a link: their original URL is the file URL of `path`
    // (their destination, when that is one), made when asked.
    m_originalIsDirectory = !isArchive;
    if (init.originalUrl)
        setOriginalUrl(*init.originalUrl);
    const bool originalIsDestination = destinationIsFileUrl && !m_hasOriginalUrl && isArchive != isDirectory;
    originalName = plainFileUrl && (originalIsDestination || originalUrl() == destinationUrl())
        ? pathName
        : lastComponentOf(originalUrl());

    Q_ASSERT(!init.id || *init.id == nameBasedUUID(prefix, path));
    m_id = init.id ? *init.id : nameBasedUUID(prefix, path);

    if (path.isEmpty() && !prefix.isEmpty())
        return; // a section node: nothing is read
    if (hasRemotePrefix(prefix)) {
        isHidden = false;
        return;
    }

    isDocumentContainer = facts.isDocumentContainer;
    m_readIconFlag = !init.customIcon.has_value() && isDirectory;
    isHidden =
        isDocumentContainer ? facts.isHidden : (facts.isHidden || originalName.startsWith('.')) && !parent.expired();
    isApp = init.isApp || facts.isApplication;
    isPackage = init.isPackage || facts.isPackage;
    isVolume = facts.isVolume;
    isExternal = facts.isExternal;
    isLocalVolume = facts.isLocalVolume;
    isEjectable = facts.isEjectable;
    if (facts.remountUrl)
        setRemountUrl(facts.remountUrl);
    if (facts.volumeUUID)
        setVolumeUUID(facts.volumeUUID);

    if (!name) {
        QString localized = facts.volumeName ? *facts.volumeName : lastComponentOf(path);
        if (isDocumentContainer && (localized.isEmpty() || localized == QLatin1String("Documents"))
            && facts.containerAppName)
            localized = *facts.containerAppName;
        // A name equal to the original name shares its text.
        name = localized == originalName ? originalName : localized;
    }
}

void DirItem::readTagsAndIcon(bool deferred, const FileSystem::Folder *folder)
{
    if (deferred) {
        xattrsPending = true;
        wantsDeferredIcon = m_readIconFlag;
        queueDeferredXattrRead();
        return;
    }
    // One listing of the attribute names tells which attributes there are; only those are
    // read. Most files have none. When the names cannot be listed, each is asked for.
    const std::optional<QStringList> names = folder
        ? ExtendedAttributes::list(*folder, QFile::encodeName(lastComponentOf(path)))
        : ExtendedAttributes::list(path);
    if (names && names->isEmpty()) {
        // What the reads below give for a file without attributes.
        labelNumber = 0;
        applyXattrValues(XattrValues{{}, {}, {}, labelNumber, std::nullopt, false}, m_readIconFlag);
        return;
    }
    labelNumber = !names || names->contains(QLatin1String(FileMetadata::finderInfoAttribute))
        ? FileMetadata::labelNumber(path)
        : 0;
    // Only a read that looked for an icon can tell that a customized one is gone: an icon the
    // caller passed in is kept when no icon was looked for.
    const QUrl url = QUrl::fromLocalFile(path);
    applyXattrValues(names ? readXattrValues(url, labelNumber, m_readIconFlag, *names)
                           : readXattrValues(url, labelNumber, m_readIconFlag),
                     m_readIconFlag);
}

DirItem::~DirItem() = default;

// ---- URLs and rarely used fields ----

struct DirItem::RareFields
{
    std::optional<QUrl> remountUrl;
    std::optional<QDateTime> rootCreated;
    qint64 tagNumber = 0;
    QString tagName;
    qint64 stars = 0;
    std::optional<QString> volumeUUID;
    std::optional<std::optional<QString>> queriedVolumeID;
    QList<TagColor> colorTags;
    QList<qint64> colorTagNumbers;
    QUrl destinationUrl;
    QUrl originalUrl;
    std::optional<QUuid> chainId;
};

const DirItem::RareFields &DirItem::rareFieldsOrEmpty() const
{
    static const RareFields empty;
    return m_rare ? *m_rare : empty;
}

DirItem::RareFields &DirItem::rareFields()
{
    if (!m_rare)
        m_rare = std::make_unique<RareFields>();
    return *m_rare;
}

QUrl DirItem::destinationUrl() const
{
    return m_hasDestinationUrl ? m_rare->destinationUrl : fileUrl(path, m_destinationIsDirectory);
}

void DirItem::setDestinationUrl(const QUrl &url)
{
    rareFields().destinationUrl = url;
    m_hasDestinationUrl = true;
}

QUrl DirItem::originalUrl() const
{
    return m_hasOriginalUrl ? m_rare->originalUrl : fileUrl(path, m_originalIsDirectory);
}

void DirItem::setOriginalUrl(const QUrl &url)
{
    rareFields().originalUrl = url;
    m_hasOriginalUrl = true;
}

const std::optional<QUrl> &DirItem::remountUrl() const { return rareFieldsOrEmpty().remountUrl; }
void DirItem::setRemountUrl(const std::optional<QUrl> &url) { rareFields().remountUrl = url; }
const std::optional<QDateTime> &DirItem::rootCreated() const { return rareFieldsOrEmpty().rootCreated; }
void DirItem::setRootCreated(const std::optional<QDateTime> &created) { rareFields().rootCreated = created; }
qint64 DirItem::tagNumber() const { return m_rare ? m_rare->tagNumber : 0; }
void DirItem::setTagNumber(qint64 number) { rareFields().tagNumber = number; }
const QString &DirItem::tagName() const { return rareFieldsOrEmpty().tagName; }
void DirItem::setTagName(const QString &name) { rareFields().tagName = name; }
qint64 DirItem::stars() const { return m_rare ? m_rare->stars : 0; }
void DirItem::setStars(qint64 stars) { rareFields().stars = stars; }
const std::optional<QString> &DirItem::volumeUUID() const { return rareFieldsOrEmpty().volumeUUID; }
void DirItem::setVolumeUUID(const std::optional<QString> &uuid) { rareFields().volumeUUID = uuid; }
const std::optional<std::optional<QString>> &DirItem::queriedVolumeID() const
{
    return rareFieldsOrEmpty().queriedVolumeID;
}
void DirItem::setQueriedVolumeID(const std::optional<std::optional<QString>> &id) { rareFields().queriedVolumeID = id; }
const QList<TagColor> &DirItem::colorTags() const { return rareFieldsOrEmpty().colorTags; }
const QList<qint64> &DirItem::colorTagNumbers() const { return rareFieldsOrEmpty().colorTagNumbers; }

void DirItem::setColorTags(const QList<TagColor> &colors)
{
    // Clearing what was never set needs no storage.
    if (m_rare || !colors.isEmpty())
        rareFields().colorTags = colors;
}

void DirItem::setColorTagNumbers(const QList<qint64> &numbers)
{
    if (m_rare || !numbers.isEmpty())
        rareFields().colorTagNumbers = numbers;
}

// ---- loading the children ----

void DirItem::setIsPopulating(bool value)
{
    // Every change refreshes the rows, also one that sets the value it had: whoever ends a load
    // redraws the disclosure even when the load was dropped before it began.
    const bool previous = m_isPopulating;
    m_isPopulating = value;
    updateRowViews(previous);
}

void DirItem::finishLoad(std::optional<QList<DirItemPtr>> children)
{
    m_children = std::move(children);
    finishLoad();
}

void DirItem::finishLoad()
{
    m_populated = true;
    setIsPopulating(false);
}

void DirItem::failLoad()
{
    m_isForbidden = true;
    finishLoad();
}

void DirItem::forgetForbidden()
{
    if (!m_isForbidden)
        return;
    m_isForbidden = false;
    m_populated = false;
    if (!m_children)
        m_children = QList<DirItemPtr>{};
    updateRowViews(m_isPopulating);
}

void DirItem::failLoad(std::optional<QList<DirItemPtr>> children)
{
    m_children = std::move(children);
    failLoad();
}

bool DirItem::deferReload()
{
    if (!m_isPopulating)
        return false;
    m_repopulateWhenDone = true;
    return true;
}

bool DirItem::takeDeferredReload()
{
    const bool wanted = m_repopulateWhenDone;
    m_repopulateWhenDone = false;
    return wanted;
}

DirItem::Expandability DirItem::settleExpandability(bool hasSubDirs, bool error)
{
    if (!m_expandabilityPending)
        return Expandability::NotPending;
    m_expandabilityPending = false;
    if (m_populated || m_isPopulating || (m_children && !m_children->isEmpty()))
        return Expandability::Dropped;
    if (error)
        m_isForbidden = true;
    if (hasSubDirs)
        return Expandability::Kept;
    m_children.reset();
    return Expandability::Leaf;
}

// ---- identity ----

QUuid DirItem::chainId()
{
    // It walks the ancestors, whose fields belong to the main thread.
    Q_ASSERT_X(!QCoreApplication::instance() || onMainThread(), "DirItem::chainId", "main thread only");
    if (m_rare && m_rare->chainId)
        return *m_rare->chainId;
    // The nodes up to the nearest one whose chain is known (or the root), then each chain from the
    // one above it: a node's chain stands for its parent's chain and its own identifier, so the
    // cost grows with the depth and not with the length of every ancestor's path.
    QList<DirItem *> unknown{this};
    DirItemPtr above = parent.lock();
    QList<DirItemPtr> held; // the ancestors stay alive while their chains are made
    for (; above && !(above->m_rare && above->m_rare->chainId); above = above->parent.lock()) {
        held.append(above);
        unknown.append(above.get());
    }
    std::optional<QUuid> chain;
    if (above)
        chain = *above->m_rare->chainId;
    for (qsizetype i = unknown.size() - 1; i >= 0; --i) {
        DirItem *node = unknown[i];
        // A root's chain is its identifier.
        const QUuid made = chain ? nameBasedUUID(chain->toString(QUuid::WithoutBraces) + QChar(0x0001)
                                                 + node->m_id.toString(QUuid::WithoutBraces))
                                 : node->m_id;
        node->rareFields().chainId = made;
        chain = made;
    }
    return *chain;
}

void DirItem::clearIdCaches()
{
    m_id = nameBasedUUID(prefix, path);
    if (m_rare)
        m_rare->chainId.reset();
}

bool sameItem(const DirItemPtr &a, const DirItemPtr &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

QString DirItem::description() const { return name ? *name : lastComponentOf(originalUrl()); }

DirItemPtr DirItem::copy() const
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.name = name;
    init.children = m_children;
    init.customIcon = customIcon;
    init.isIconCustomized = isIconCustomized;
    init.populated = m_populated;
    init.parent = parent.lock();
    init.isApp = isApp;
    init.isPackage = isPackage;
    init.isArchive = isArchive;
    init.isFolder = !isArchive;
    init.isSearchNode = isSearchNode;
    init.isForbidden = m_isForbidden;
    init.originalUrl = originalUrl();
    init.nodeType = nodeType;
    init.forceVisible = forceVisible;
    // The source was built under the same parent: its own trash state is the parent's (a trash
    // section sets its own anyway). The copy may be made off the main thread.
    init.parentIsInTrash = isInTrash;
    DirItemPtr copied = make(init);
    copied->fileID = fileID;
    if (hasRemotePrefix(prefix))
        copied->setDestinationUrl(destinationUrl());
    return copied;
}

// ---- derived properties ----

QString DirItem::iconName() const
{
    if (customIcon && !isIconCustomized)
        return *customIcon;
    if (customIcon && isIconCustomized && Preferences::value(Settings::showFolderIcon))
        return *customIcon;
    if (isApp || isPackage)
        return QStringLiteral("shippingbox");
    if (isArchive)
        return QStringLiteral("doc.zipper");
    if (isTagNode)
        return QStringLiteral("circle.fill");
    if (isTextTagNode)
        return QStringLiteral("t.circle");
    if (isRatingNode)
        return QString();
    if (isSearchNode)
        return QStringLiteral("folder.badge.gear");
    if (isVolume)
        return isExternal ? QStringLiteral("externaldrive") : QStringLiteral("internaldrive");
    if (isDocumentContainer)
        return QStringLiteral("suitcase");
    if (!path.isEmpty() && QDir::cleanPath(path) == userHomePath())
        return QStringLiteral("house");

    static const QList<QPair<QStringList, QString>> byName{
        {{"Applications"}, "apps"},
        {{"Desktop"}, "menubar.dock.rectangle"},
        {{"Developer"}, "hammer"},
        {{"Documents"}, "doc.on.doc"},
        {{"Downloads"}, "arrow.down.circle"},
        {{"Library"}, "building.columns.fill"},
        {{"Movies"}, "film"},
        {{"Music"}, "music.note.list"},
        {{"Pictures", "DCIM"}, "photo"},
        {{"Public"}, "figure.walk.diamond"},
        {{"Sites"}, "safari"},
        {{"System"}, "folder-os"},
        {{"UA", "uk-UA", "Ukraine", QString::fromUtf8("\xd0\xa3\xd0\xba\xd1\x80\xd0\xb0\xd1\x97\xd0\xbd\xd0\xb0")},
         "tryzub"},
        {{"Utilities"}, "wrench.and.screwdriver"},
        {{"Users"}, "person.crop.circle"},
    };
    const QString composed = originalName.normalized(QString::NormalizationForm_C);
    for (const auto &[names, icon] : byName) {
        if (names.contains(composed))
            return icon;
    }

    if (name) {
        static const char *const sections[][2] = {
            {"Favorites", "star"}, {"Home", "house"}, {"Cloud Drive", "icloud"}, {"Cloud Storage", "globe.americas"}};
        for (const auto &section : sections) {
            if (canonicallyEqual(*name, QCoreApplication::translate("Localizable", section[0])))
                return QString::fromLatin1(section[1]);
        }
    }
    return QStringLiteral("folder");
}

int DirItem::colorIndex() const
{
    const DirItemPtr up = parent.lock();
    if (!up) {
        const QList<TreeOrderItem2> order = Preferences::shared().treeOrderSetting.value();
        for (const TreeOrderItem2 &item : order) {
            if (item.id == nodeType)
                return item.colorIndex;
        }
    }
    if (up && Preferences::value(Settings::foldersInheritColor))
        return up->colorIndex();
    return 0;
}

bool DirItem::supportsRenaming() const
{
    if (!isVolume || !isExternal || !isLocalVolume || isEjecting || isUnmounted)
        return false;
    // Only file systems whose label can be changed take a new volume name.
    static const QSet<QString> labelled{"vfat", "exfat", "ntfs", "ntfs3", "ext2",    "ext3",
                                        "ext4", "btrfs", "xfs",  "f2fs",  "hfsplus", "nilfs2"};
    const auto volume = MountTable::current()->volumeAt(path);
    return volume && !volume->readOnly && labelled.contains(volume->fsType);
}

// ---- tags ----

void DirItem::applyXattrValues(const XattrValues &values, bool clearing)
{
    tags = values.tags;
    setColorTags(values.colorTags);
    setColorTagNumbers(values.colorTagNumbers);
    labelNumber = values.labelNumber;
    if (values.customIcon) {
        customIcon = values.customIcon;
        isIconCustomized = values.isIconCustomized;
    } else if (clearing && isIconCustomized) {
        customIcon.reset();
        isIconCustomized = false;
    }
}

// ---- children across a reload ----

QList<QPair<DirItemPtr, DirItemPtr>> DirItem::matchChildrenByFileID(const QList<DirItemPtr> &oldItems,
                                                                    const QList<DirItemPtr> &newItems)
{
    QList<QPair<DirItemPtr, DirItemPtr>> pairs;
    if (oldItems.isEmpty() || newItems.isEmpty())
        return pairs;
    auto mapOf = [](const QList<DirItemPtr> &items, QSet<quint64> &duplicated) {
        QHash<quint64, DirItemPtr> map;
        for (const DirItemPtr &item : items) {
            if (!item || !item->fileID)
                continue;
            if (map.contains(*item->fileID))
                duplicated.insert(*item->fileID);
            map.insert(*item->fileID, item);
        }
        return map;
    };
    QSet<quint64> duplicated;
    const QHash<quint64, DirItemPtr> oldMap = mapOf(oldItems, duplicated);
    const QHash<quint64, DirItemPtr> newMap = mapOf(newItems, duplicated);
    for (auto it = oldMap.cbegin(); it != oldMap.cend(); ++it) {
        if (duplicated.contains(it.key()))
            continue;
        if (auto found = newMap.constFind(it.key()); found != newMap.cend())
            pairs.append({it.value(), found.value()});
    }
    return pairs;
}
