#pragma once

#include <QCollatorSortKey>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class DirItem;
class MountTable;
namespace FileSystem {
class Folder;
}
using DirItemPtr = std::shared_ptr<DirItem>;
using DirItemWeakPtr = std::weak_ptr<DirItem>;

// The colour of a colour tag: its index in the label colour palette (FileItem::labelColors). The
// model has no GUI types; the views turn the index into a colour.
using TagColor = int;

// What the constructor is given. Every field not set keeps the empty / false / absent value.
struct DirItemInit
{
    QString path;
    QString prefix;
    std::optional<QString> name;
    std::optional<QList<DirItemPtr>> children;
    std::optional<QString> customIcon;
    bool isIconCustomized = false;
    bool populated = false;
    // Stored as a weak reference. The constructor never reads the parent's fields: what it needs of
    // the parent is passed below, so a node can be built off the main thread while the parent lives
    // in the tree.
    DirItemPtr parent;
    bool isApp = false;
    bool isPackage = false;
    bool isArchive = false;
    // The path is known to be a folder (listed as one, a mount point, Home): whatever its name's
    // extension, it is no archive. Otherwise a name such as "x.zip" makes the node an archive.
    bool isFolder = false;
    bool isSearchNode = false;
    bool isForbidden = false;
    // Whether the folder has subfolders is still to be found out (settleExpandability).
    bool expandabilityPending = false;
    std::optional<QUrl> originalUrl;
    QString nodeType;
    bool forceVisible = false;
    // The parent's isInTrash, captured by whoever holds the parent. When absent, the constructor
    // reads it from `parent` only if it runs on the main thread; elsewhere it counts as false.
    std::optional<bool> parentIsInTrash;
    // A fact a folder listing already holds, so that building its many children reads less: the
    // mount table to take volume facts from; none: MountTable::current().
    std::shared_ptr<const MountTable> mountTable;
    // The folder whose entry `path` is (its last component), held open by whoever makes the node
    // while it is made: the node's attributes are read from there rather than by the whole path.
    const FileSystem::Folder *folder = nullptr;
    // The node's id (nameBasedUUID of prefix and path) when the maker has it already: a deep
    // folder's entry takes it from the folder's hash state rather than hashing its whole path.
    std::optional<QUuid> id;
    // Whether `path` lies on a mounted volume or cloud-storage folder (volumeRootOfPath has a
    // root for it) when the maker knows already.
    std::optional<bool> onVolume;
};

// What the file system, the mount table and the settings tell of a node's path. DirItem::make
// reads them; DirItem::makeFromFacts takes them as given, so that a node can be made without
// reading anything (tests, placeholder rows).
struct DirItemFacts
{
    bool isHidden = false; // the file's hidden flag (a document container's: its own or its container's)
    bool isApplication = false;
    bool isPackage = false;
    bool isDocumentContainer = false; // the "Documents" folder of an application's cloud container
    bool isVolume = false;            // a mount point; the fields below are its mount table entry's
    bool isExternal = false;
    bool isLocalVolume = false;
    bool isEjectable = false;
    std::optional<QUrl> remountUrl;
    std::optional<QString> volumeUUID;
    std::optional<QString> volumeName;
    std::optional<QString> containerAppName; // a document container's application
};

// One node of the folder tree: a section root, a volume, a folder or a special entry.
// Nodes are shared (std::shared_ptr); a parent owns its children, `parent` is weak.
// Once a node is reachable from the tree, its fields are read and written on the main thread only.
class DirItem : public std::enable_shared_from_this<DirItem>
{
    struct ConstructionKey
    {
        explicit ConstructionKey() = default;
    };

public:
    // The tags, colour tags, label number and custom icon read from a folder's extended attributes.
    struct XattrValues
    {
        QStringList tags;
        QList<TagColor> colorTags;
        QList<qint64> colorTagNumbers;
        std::optional<qint64> labelNumber;
        std::optional<QString> customIcon;
        bool isIconCustomized = false;

        bool operator==(const XattrValues &) const = default;
    };

    // Makes a node, reading what its path's file, volume and attributes tell (a section root or a
    // remote node reads nothing). Never fails; may block on the file system; any thread.
    static DirItemPtr make(const DirItemInit &init);
    // Makes a node from `init` and `facts` alone: nothing is read, the tags stay empty.
    static DirItemPtr makeFromFacts(const DirItemInit &init, const DirItemFacts &facts = {});

    DirItem(ConstructionKey, const DirItemInit &init, const DirItemFacts &facts);
    DirItem(const DirItem &) = delete;
    DirItem &operator=(const DirItem &) = delete;
    ~DirItem();

    // --- stored fields ---
    QString path;   // POSIX path; empty for a section node
    QString prefix; // id prefix; see clearIdCaches()
    std::optional<quint64> fileID;
    std::optional<QString> name; // title shown in the tree
    QString originalName;        // last path component of originalUrl
    DirItemWeakPtr parent;
    std::optional<QString> customIcon;
    QString nodeType;                  // section id of a root; empty for a folder
    std::optional<qint64> labelNumber; // 0 to 7
    QStringList tags;                  // as stored in the attribute
    // Flags, one bit each (nodes are many).
    bool isEmpty : 1 = false; // placeholder row of the tree view
    bool isCategory : 1 = false;
    bool isNonEnumerable : 1 = false;
    bool isTagNode : 1 = false;
    bool isTextTagNode : 1 = false;
    bool isRatingNode : 1 = false;
    bool isSearchNode : 1 = false;
    bool isInTrash : 1 = false;
    bool isApp : 1 = false;
    bool isPackage : 1 = false;
    bool isArchive : 1 = false;
    bool isReadOnlyArchive : 1 = false;
    bool isDocumentContainer : 1 = false;
    bool isIconCustomized : 1 = false;
    bool isSelected : 1 = false;
    bool isHidden : 1 = false;
    bool forceVisible : 1 = false;
    bool isVolume : 1 = false;
    bool isEjectable : 1 = false;
    bool isExternal : 1 = false;
    bool isLocalVolume : 1 = false;
    bool isEjecting : 1 = false;
    bool isUnmounted : 1 = false;
    bool isMounting : 1 = false;
    bool xattrsPending : 1 = false;
    bool wantsDeferredIcon : 1 = false;
    // Loaded, and no tree row showed it for a while (its changes were not followed then): the
    // next time a row of it is drawn it is read again. Main thread.
    bool refreshWhenDrawn : 1 = false;

    // The URL the node stands for, and the URL as listed, before links were resolved. For most
    // nodes both are the file URL of `path` (a directory's with a trailing "/"), made when asked
    // rather than stored: nodes are many and a URL is large. A URL that is set is kept as given.
    QUrl destinationUrl() const;
    void setDestinationUrl(const QUrl &url);
    // Whether destinationUrl() is made from `path` (none was set).
    bool destinationIsPath() const { return !m_hasDestinationUrl; }
    // Whether destinationUrl() is the directory URL (trailing "/") made from `path`.
    bool destinationIsDirectoryPath() const { return !m_hasDestinationUrl && m_destinationIsDirectory; }
    QUrl originalUrl() const;
    void setOriginalUrl(const QUrl &url);

    // Fields few nodes use (volumes, tag and rating nodes, tagged folders), kept apart so that the
    // others do not carry them. Reading gives the empty value when nothing was set.
    const std::optional<QUrl> &remountUrl() const; // network volume: URL to mount it again
    void setRemountUrl(const std::optional<QUrl> &url);
    const std::optional<QDateTime> &rootCreated() const;
    void setRootCreated(const std::optional<QDateTime> &created);
    qint64 tagNumber() const;
    void setTagNumber(qint64 number);
    const QString &tagName() const;
    void setTagName(const QString &name);
    qint64 stars() const;
    void setStars(qint64 stars);
    const std::optional<QString> &volumeUUID() const;
    void setVolumeUUID(const std::optional<QString> &uuid);
    const std::optional<std::optional<QString>> &queriedVolumeID() const;
    void setQueriedVolumeID(const std::optional<std::optional<QString>> &id);
    // The colours of the colour tags, parallel to their numbers (1 to 7); most folders have none.
    const QList<TagColor> &colorTags() const;
    void setColorTags(const QList<TagColor> &colors);
    const QList<qint64> &colorTagNumbers() const;
    void setColorTagNumbers(const QList<qint64> &numbers);

    // --- loading the children ---
    // A node is not loaded (populated false), loading (isPopulating; for a reload the node may be
    // populated too) or loaded (populated; children as listed). The fields below change only
    // through the transitions that follow, on the main thread once the node is in the tree.
    //
    // none: nothing to show (a leaf, or a folder without subfolders); an empty list before the
    // node is populated: it may have some, and a load tells.
    const std::optional<QList<DirItemPtr>> &children() const { return m_children; }
    bool populated() const { return m_populated; }
    // A load of the children is running. Each change of it refreshes the node's rows in every
    // tree view (updateRowViews with the previous value).
    bool isPopulating() const { return m_isPopulating; }
    // A listing of the folder failed; the node stays so.
    bool isForbidden() const { return m_isForbidden; }
    // A reload was asked for while a load was running: it runs when that load ends.
    bool repopulateWhenDone() const { return m_repopulateWhenDone; }
    // Whether the folder has subfolders is being found out (settleExpandability gives the answer).
    bool expandabilityPending() const { return m_expandabilityPending; }

    // A load starts: isPopulating on.
    void beginLoad() { setIsPopulating(true); }
    // The load ends with `children` (already in child order): populated, isPopulating off.
    void finishLoad(std::optional<QList<DirItemPtr>> children);
    // The load ends and confirms the children the node has: populated, isPopulating off.
    void finishLoad();
    // The listing failed: forbidden and populated (no later load is tried), isPopulating off. The
    // children are left as they were.
    void failLoad();
    // The same, for a listing that failed because the folder can no longer be read: what was
    // listed before is replaced by `children` (none: nothing to show).
    void failLoad(std::optional<QList<DirItemPtr>> children);
    // A forbidden folder may be readable again (its own attributes changed): no longer forbidden,
    // and unloaded, so that the next load reads it.
    void forgetForbidden();
    // The load ends with nothing to apply (dropped, failed, or nothing changed): isPopulating
    // off; the rest stays.
    void endLoad() { setIsPopulating(false); }
    // A reload asked for while a load runs is remembered for when it ends: true when it was.
    bool deferReload();
    // Whether a reload was remembered; forgets it.
    bool takeDeferredReload();
    // The answer to whether the folder has subfolders (`error`: it could not be read), when it
    // was pending. A load that began or gave children has the newer answer: the pending one is
    // dropped. A folder found to have no subfolders becomes a leaf (its parent's rows change).
    enum class Expandability : unsigned char { NotPending, Dropped, Kept, Leaf };
    Expandability settleExpandability(bool hasSubDirs, bool error);

    // --- identity ---
    // The identifier text: prefix followed by path.
    QString idText() const { return prefix + path; }
    // nameBasedUUID of idText(), computed when the node is made (safe to read on any thread).
    QUuid id() const { return m_id; }
    // Identity of the node with its ancestors; main thread only. A root's is its id(); any other
    // node's is nameBasedUUID of its parent's chainId and its own id() (as text, joined by
    // U+0001), so that it costs one step per level however long the paths are. Cached on first
    // use (the ancestors' too) and not cleared when the node later gets another parent.
    QUuid chainId();
    // Whoever changes prefix or path calls this: id() is computed again, chainId() forgotten.
    void clearIdCaches();

    bool operator==(const DirItem &other) const { return m_id == other.m_id; }

    // name, else the last path component of originalUrl.
    QString description() const;

    // A new, independent node made by the constructor from this node's inputs (children shared).
    DirItemPtr copy() const;

    // --- derived properties (main thread; nothing cached) ---
    QString iconName() const;
    int colorIndex() const;
    bool supportsRenaming() const;

    // --- tags ---
    void applyXattrValues(const XattrValues &values, bool clearing);

    // Asks every registered tree view to refresh this node's rows; any thread, returns at once.
    void updateRowViews(bool previousIsPopulating);

    // Pairs (old, new) of nodes that are the same file by fileID; duplicates and nodes without a
    // fileID are left out.
    static QList<QPair<DirItemPtr, DirItemPtr>> matchChildrenByFileID(const QList<DirItemPtr> &oldItems,
                                                                      const QList<DirItemPtr> &newItems);

    // --- children loading (DirItemLoading.cpp) ---
    // Puts the node in the queue of the batched tag read (main thread). Called by make() after it
    // has set xattrsPending and wantsDeferredIcon.
    void queueDeferredXattrRead();
    // Starts loading the children in the background (main thread; the caller has called
    // beginLoad). `limitedMode`: wait for a permit of populateSemaphore() and drop the load when
    // the parent's row is collapsed in every view.
    void startPopulating(bool limitedMode);
    // --- end children loading ---

private:
    static DirItemFacts readFacts(const DirItemInit &init);
    // Reads the tags and the custom icon now, or puts the node in the batched read (`deferred`).
    // `folder`: the open folder that holds the node's path as an entry (or null).
    void readTagsAndIcon(bool deferred, const FileSystem::Folder *folder);

    struct RareFields;
    RareFields &rareFields();
    const RareFields &rareFieldsOrEmpty() const;

    void setIsPopulating(bool value);

    std::optional<QList<DirItemPtr>> m_children;
    bool m_readIconFlag : 1 = false;
    bool m_isPopulating : 1 = false;
    bool m_populated : 1 = false;
    bool m_isForbidden : 1 = false;
    bool m_repopulateWhenDone : 1 = false;
    bool m_expandabilityPending : 1 = false;
    // Which URLs were set (else they are made from `path`), and the form the made ones take.
    // Written only while the node is made and by the URL setters, so they have their own byte,
    // apart from the flags above that change while the node lives.
    unsigned char : 0;
    bool m_hasDestinationUrl : 1 = false;
    bool m_destinationIsDirectory : 1 = false;
    bool m_hasOriginalUrl : 1 = false;
    bool m_originalIsDirectory : 1 = false;
    QUuid m_id;
    // The set URLs, the cached chainId and the rarely used fields; allocated on first write.
    std::unique_ptr<RareFields> m_rare;
};

inline size_t qHash(const DirItem &item, size_t seed = 0) { return qHash(item.id(), seed); }

// Equality of shared nodes by id (null equals only null).
bool sameItem(const DirItemPtr &a, const DirItemPtr &b);

// Reads a folder's tags and custom icon. Never fails; blocking file-system calls; any thread.
DirItem::XattrValues readXattrValues(const QUrl &url, std::optional<qint64> labelNumber, bool readIcon);
// The same, given the file's attribute names as just listed: attributes not among them are not read.
DirItem::XattrValues readXattrValues(const QUrl &url, std::optional<qint64> labelNumber, bool readIcon,
                                     const QStringList &attributeNames);

// The tags attribute's property list (binary, XML or text form) as a list of strings; none when it
// does not decode, is too large or deep, or holds anything but strings.
std::optional<QStringList> decodeTagsPropertyList(const QByteArray &data);
// The tag list in the binary property-list form that the attribute stores (FileTags::encode);
// empty when a tag cannot be stored.
QByteArray encodeTagsPropertyList(const QStringList &tags);
// The colour tags of a tag list (each colour once, in list order) and the label number the node
// carries afterwards: the read label when it is among the colours or there are none, else the
// last colour's number. `tags` of the result is the list unchanged, the icon fields stay empty.
DirItem::XattrValues colorTagsOf(const QStringList &tags, std::optional<qint64> labelNumber);

// The order of children within a folder: true when a stands before b.
bool childOrder(const DirItem &a, const DirItem &b);
inline bool childOrder(const DirItemPtr &a, const DirItemPtr &b) { return childOrder(*a, *b); }

// What childOrder compares of one node, worked out once: for sorting many nodes, where comparing
// two keys is much cheaper than comparing two nodes. ChildOrdering::less(keyOf(a), keyOf(b)) is
// childOrder(a, b) for the settings read when the ChildOrdering was made.
struct ChildOrderKey
{
    std::optional<qsizetype> favoritesIndex; // in the reordered favourites folder: its place
    bool startsWithDot = false;
    bool isEmpty = false;
    std::optional<QCollatorSortKey> name;
};

class ChildOrdering
{
public:
    ChildOrdering();                                // reads the favourites settings
    ChildOrderKey keyOf(const DirItem &item) const; // any thread
    static bool less(const ChildOrderKey &a, const ChildOrderKey &b);

private:
    std::optional<QString> m_favoritesPath;
    QList<QUrl> m_favoritesOrder;
};
