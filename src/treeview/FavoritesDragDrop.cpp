#include "FavoritesDragDrop.h"

#include "DirTree.h"
#include "FileNames.h"
#include "ModuleGlobals.h"
#include "Preferences.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QWidget>

namespace {

bool samePath(const QUrl &a, const QUrl &b)
{
    return plainPath(a) == plainPath(b);
}

QUrl folderOf(const QUrl &url)
{
    const QString path = plainPath(url);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

std::optional<QUrl> draggedLink(const QMimeData &data)
{
    if (!data.hasFormat(favoriteLinkMimeType()))
        return std::nullopt;
    const QUrl url(QString::fromUtf8(data.data(favoriteLinkMimeType())), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    return url;
}

} // namespace

QString favoriteLinkMimeType()
{
    return QStringLiteral("com.quellar.trovel.companion-favorite-link");
}

bool canDragRow(const DirItem &node, int level, bool companionMode, int draggedRows)
{
    return draggedRows == 1 && level > 0 && offersContextMenu(node, companionMode);
}

QMimeData *rowDragMimeData(const MenuTarget &target)
{
    auto *data = new QMimeData;
    data->setUrls({rowFileUrl(target)});
    data->setText(target.node->description());
    if (target.parent && target.parent->nodeType == QLatin1String("favorites"))
        data->setData(favoriteLinkMimeType(), target.node->originalUrl().toEncoded());
    return data;
}

QDrag *makeRowDrag(QWidget *source, const MenuTarget &target, const QPixmap &image)
{
    auto *drag = new QDrag(source);
    drag->setMimeData(rowDragMimeData(target));
    if (!image.isNull())
        drag->setPixmap(image);
    return drag;
}

bool isDraggingFavorite(const MenuTarget &target, const QUrl &favoritesFolder)
{
    return target.parent && !target.parent->path.isEmpty()
        && samePath(QUrl::fromLocalFile(target.parent->path), favoritesFolder);
}

DropValidation validateFavoritesDrop(const DropProposal &proposal, const QMimeData &data, bool fromThisTree,
                                     const QUrl &favoritesFolder)
{
    DropValidation refused;
    if (!Preferences::boolSetting(QStringLiteral("reorderFavorites"), false) || !fromThisTree
        || !data.hasFormat(favoriteLinkMimeType()) || !proposal.item || favoritesFolder.isEmpty())
        return refused;
    const DirItem &node = *proposal.item;

    if (proposal.childIndex != -1) {
        // Between the children of a row: only the Favorites section's own.
        if (!samePath(node.destinationUrl(), favoritesFolder))
            return refused;
        return {true, proposal.item, proposal.childIndex};
    }
    // On a row: a favourite stands for its place among the favourites.
    if (!samePath(folderOf(node.originalUrl()), favoritesFolder) || !proposal.parent)
        return refused;
    int index = -1;
    for (int i = 0; i < proposal.siblings.size(); ++i) {
        if (sameItem(proposal.siblings.at(i), proposal.item)) {
            index = i;
            break;
        }
    }
    return {true, proposal.parent, index};
}

std::optional<QList<QUrl>> reorderedFavorites(QList<QUrl> shown, const QUrl &dragged, int childIndex)
{
    if (shown.isEmpty())
        return std::nullopt;
    const QString draggedPath = plainPath(dragged);
    qsizetype from = -1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (plainPath(shown.at(i)) == draggedPath) {
            from = i;
            break;
        }
    }
    if (from < 0)
        return std::nullopt;
    const QUrl moved = shown.takeAt(from);
    const qsizetype to = std::clamp<qsizetype>(from < childIndex ? childIndex - 1 : childIndex, 0, shown.size());
    shown.insert(to, moved);
    return shown;
}

bool acceptFavoritesDrop(const DirItemPtr &item, int childIndex, const QMimeData &data,
                         const QList<DirItemPtr> &shownChildren, const QUrl &favoritesFolder)
{
    if (!item || favoritesFolder.isEmpty() || !samePath(item->destinationUrl(), favoritesFolder) || childIndex == -1)
        return false;
    const auto dragged = draggedLink(data);
    if (!dragged)
        return false;
    QList<QUrl> shown;
    for (const DirItemPtr &child : shownChildren) {
        if (child && !child->isEmpty)
            shown.append(child->originalUrl());
    }
    const auto order = reorderedFavorites(shown, *dragged, childIndex);
    if (!order)
        return false;
    Preferences::setFavoritesOrder(mergeFavoritesOrder(*order));
    sharedDirTree().refreshFavorites();
    return true;
}
