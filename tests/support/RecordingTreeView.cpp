/*
 * Each override appends one line to calls through log and answers from the public fields. Three of
 * them also change those fields: applyExpandedItemIds fills expandedRows, selectPendingSelection
 * can clear pendingSelection, and rememberPendingSelection can set it, so later answers follow
 * earlier calls.
 */
#include "RecordingTreeView.h"

namespace {

QString textOf(const DirItem *item) { return item ? item->idText() : QStringLiteral("<none>"); }

QString textOf(const DirItemPtr &item) { return textOf(item.get()); }

} // namespace

QStringList RecordingTreeView::callsOf(const QString &operation) const
{
    QStringList found;
    for (const QString &line : calls) {
        // Exact name or name plus a space: callsOf("reload") does not pick up "reloadItem
        // home:/h/a".
        if (line == operation || line.startsWith(operation + ' '))
            found.append(line);
    }
    return found;
}

States *RecordingTreeView::global() const { return state.data(); }

QStringList RecordingTreeView::expandedItemIds() const
{
    log(QStringLiteral("expandedItemIds"));
    return expandedIds;
}

void RecordingTreeView::applyExpandedItemIds()
{
    log(QStringLiteral("applyExpandedItemIds"));
    // With applyExpands false the call is only logged and expandedRows stays as the test set it.
    if (applyExpands) {
        for (const QString &id : std::as_const(expandedIds))
            expandedRows.insert(id);
    }
}

bool RecordingTreeView::isItemExpanded(const DirItemPtr &item) const
{
    log(QStringLiteral("isItemExpanded ") + textOf(item));
    return item && expandedRows.contains(item->idText());
}

void RecordingTreeView::reloadOutlineItem(const DirItemPtr &item, bool reloadChildren)
{
    log(QStringLiteral("reloadOutlineItem ") + textOf(item)
        + (reloadChildren ? QStringLiteral(" children") : QString()));
}

void RecordingTreeView::updateDisclosure(const DirItem *item)
{
    log(QStringLiteral("updateDisclosure ") + textOf(item));
}

DirItemPtr RecordingTreeView::selectedItem() const
{
    log(QStringLiteral("selectedItem"));
    return selected;
}

double RecordingTreeView::verticalScrollOffset() const
{
    log(QStringLiteral("verticalScrollOffset"));
    return scrollOffset;
}

void RecordingTreeView::restoreScrollOffset(double offset)
{
    log(QStringLiteral("restoreScrollOffset ") + QString::number(offset));
}

void RecordingTreeView::reloadRoots(const QList<DirItemPtr> &roots)
{
    QStringList ids;
    for (const DirItemPtr &root : roots)
        ids.append(textOf(root));
    log(QStringLiteral("reloadRoots ") + ids.join(','));
}

void RecordingTreeView::reloadAll(bool rebuildRoots)
{
    log(QStringLiteral("reloadAll ") + (rebuildRoots ? QStringLiteral("true") : QStringLiteral("false")));
}

void RecordingTreeView::reloadItem(const DirItemPtr &item) { log(QStringLiteral("reloadItem ") + textOf(item)); }

bool RecordingTreeView::selectPendingSelection()
{
    log(QStringLiteral("selectPendingSelection"));
    // A successful select consumes the held id; a failing one keeps it for a later try.
    if (selectPendingResult)
        pendingSelection.reset();
    return selectPendingResult;
}

bool RecordingTreeView::rememberPendingSelection(const DirItemPtr &selectedNode,
                                                 const QList<QPair<DirItemPtr, DirItemPtr>> &renamed)
{
    QStringList pairs;
    for (const auto &[oldItem, newItem] : renamed)
        pairs.append(textOf(oldItem) + QStringLiteral("->") + textOf(newItem));
    log(QStringLiteral("rememberPendingSelection ") + textOf(selectedNode) + ' ' + pairs.join(','));
    // Logged before the checks, so refused calls still show in calls.
    if (!selectedNode || renamed.isEmpty() || pendingSelection)
        return false;
    const QString selectedId = selectedNode->idText();
    for (const auto &[oldItem, newItem] : renamed) {
        const QString oldId = oldItem->idText();
        // The selected node itself or a descendant: selection home:/h/a/b with home:/h/a renamed
        // holds the new item's own id; the '/' keeps home:/h/ab from matching.
        if (selectedId == oldId || selectedId.startsWith(oldId + '/')) {
            pendingSelection = newItem->idText();
            return true;
        }
    }
    return false;
}

bool RecordingTreeView::selectItemById(const QString &idText)
{
    log(QStringLiteral("selectItemById ") + idText);
    return selectByIdResult;
}
