/*
 * Turns the mounted volumes and a few fixed user folders into root nodes of the shared DirTree.
 * companionVolumeNode filters one volume URL through liveness, resource values, visibility and
 * readability, and for a network mount through a dead-mount probe and the hidden-share check,
 * before it builds and classifies a folder node. buildCompanionRoots appends those nodes and the
 * section roots to tree.allData, records each section's prefix in tree.prefixes and loads each
 * section's children synchronously with populateDirSync. It watches the roots that report
 * populated() and sets tree.populated last.
 */
#include "CompanionRoots.h"

#include "ConnectedShare.h"
#include "DebugLog.h"
#include "DirTree.h"
#include "FileSystem.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MonitorPathIndex.h"
#include "PathLiveness.h"
#include "SectionIds.h"
#include "VolumeEvents.h"
#include "VolumeFacts.h"

#include <QCoreApplication>

namespace {

QString sectionTitle(const char *text) { return QCoreApplication::translate("CompanionRoots", text); }

bool isWritableFolder(const QString &path) { return FileSystem::canListFolder(path) && FileSystem::isWritable(path); }

// Section roots start with an empty children list and with parentIsInTrash false; customIcon is
// set only when one is passed, as for the Favorites star.
DirItemPtr makeSectionRoot(const QString &path, const QString &prefix, const QString &name, const QString &nodeType,
                           std::optional<QString> customIcon = std::nullopt)
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    init.name = name;
    init.children = QList<DirItemPtr>();
    init.customIcon = std::move(customIcon);
    init.nodeType = nodeType;
    init.parentIsInTrash = false;
    return DirItem::make(init);
}

} // namespace

DirItemPtr companionVolumeNode(const QUrl &volumeURL)
{
    const QString path = standardizedPath(volumeURL);
    // An empty standardized path, or one that is not live, yields no node before any volume
    // resource query is made.
    if (path.isEmpty() || !isPathLive(path))
        return nullptr;
    const std::optional<VolumeResourceValues> values = volumeResourceValues(volumeURL);
    if (!values) {
        TN_DEBUG(QStringLiteral("companionVolumeNode: no volume is mounted at ") + path);
        return nullptr;
    }
    if (!isShownVolume(*values))
        return nullptr;
    // A volume that does not report whether it is local counts as local, so it skips both the
    // dead-mount probe and the hidden-share check below.
    const bool isLocal = values->isLocal.value_or(true);
    if (!isVolumeReadable(path, isLocal))
        return nullptr;
    if (!isLocal) {
        // For network volumes only, a mount whose root probe answers Dead within 2 seconds is
        // dropped, and so is a share that the remembered network locations hide.
        if (probeVolumeRoot(path, 2.0) == MountProbeResult::Dead) {
            TN_DEBUG(QStringLiteral("Companion: skipping dead mount ") + path);
            return nullptr;
        }
        if (isHiddenShare(volumeURL))
            return nullptr;
    }

    DirItemInit init;
    init.path = path;
    // The root volume "/" gets an empty prefix; any other volume's prefix comes from
    // volumeIdPrefix, and buildCompanionRoots claims it only for non-root nodes.
    init.prefix = path == QLatin1String("/") ? QString() : volumeIdPrefix(volumeURL);
    init.name = values->name;
    init.children = QList<DirItemPtr>();
    init.isFolder = true;
    init.parentIsInTrash = false;
    DirItemPtr node = DirItem::make(init);
    classifyVolumeNode(*node, isLocal, values->isInternal, values->typeName == QLatin1String("webdav"));
    return node;
}

void buildCompanionRoots()
{
    // Following the mount table starts before mountedVolumeURLs is read, so a volume mounted
    // between the two steps is still reported.
    VolumeEvents::current().start();
    DirTree &tree = sharedDirTree();

    // Home: the tree made its node.
    for (const DirItemPtr &root : std::as_const(tree.allData)) {
        // Only the first root with the "home:" prefix is loaded; the loop stops there.
        if (root->prefix == QLatin1String("home:")) {
            populateDirSync(tree.allData, root->idText());
            break;
        }
    }

    for (const QUrl &url : mountedVolumeURLs()) {
        const DirItemPtr node = companionVolumeNode(url);
        if (!node)
            continue;
        tree.allData.append(node);
        if (node->path != QLatin1String("/"))
            claimVolumePrefix(tree, node, url);
    }

    const QString userDir = standardizedPath(tree.userDir);

    const DirItemPtr iCloud =
        makeSectionRoot(userDir + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"),
                        QStringLiteral("icloud:"), sectionTitle("Cloud Drive"), SectionId::icloud);
    // Cloud Drive needs a folder that can be listed and written, whereas Cloud Storage and
    // Favorites only need one that can be listed; a root that fails its check is never appended
    // and gets no prefix.
    if (isWritableFolder(iCloud->path)) {
        tree.allData.append(iCloud);
        tree.prefixes.insert(QStringLiteral("icloud:"), iCloud->destinationUrl());
        populateDirSync(tree.allData, iCloud->idText());
    }

    const DirItemPtr cloudStorage =
        makeSectionRoot(userDir + QStringLiteral("/Library/CloudStorage"), QStringLiteral("cs:"),
                        sectionTitle("Cloud Storage"), SectionId::cs);
    if (FileSystem::canListFolder(cloudStorage->path)) {
        tree.allData.append(cloudStorage);
        tree.prefixes.insert(QStringLiteral("cs:"), cloudStorage->destinationUrl());
        populateDirSync(tree.allData, cloudStorage->idText());
    }

    if (const std::optional<QUrl> favorites = favoritesFolderURL()) {
        const DirItemPtr node =
            makeSectionRoot(standardizedPath(*favorites), QStringLiteral("favorites:"), sectionTitle("Favorites"),
                            SectionId::favorites, QStringLiteral("star.fill"));
        // Favorites is inserted at position 0, ahead of Home and the volumes. Its prefix maps to
        // the URL returned by favoritesFolderURL, not to the node's destinationUrl.
        node->isCategory = true;
        node->isHidden = false;
        if (FileSystem::canListFolder(node->path)) {
            tree.allData.insert(0, node);
            tree.prefixes.insert(QStringLiteral("favorites:"), *favorites);
            populateDirSync(tree.allData, node->idText());
        }
    }

    // The sections read here reach a tree only when the first dialog opens. Their folders are
    // watched from now on, as the folders a tree draws are, so that what changes in them meanwhile
    // (a link a file manager adds to Favorites) is read again when a tree draws them.
    for (const DirItemPtr &root : std::as_const(tree.allData)) {
        // Volume roots from companionVolumeNode are not loaded here, so only the roots that report
        // populated() are watched.
        if (root->populated())
            MonitorPathIndex::current().addDirectory(root->destinationUrl());
    }

    // Set only after every root has been appended and watched.
    tree.populated = true;
}
