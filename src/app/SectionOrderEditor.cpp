/*
 * Keeps the section order while it is dragged in the Folder Tree tab: beginDrag marks the dragged
 * entry, each dropEntered moves it within items and stores the whole list in the model, and the
 * drop and end calls clear the mark and rebuild the trees from the stored order.
 */
#include "SectionOrderEditor.h"

#include "SettingsModel.h"
#include "SettingsServices.h"

SectionOrderEditor::SectionOrderEditor(SettingsModel &model, SettingsServices &services)
    : m_model(model)
    , m_services(services)
{
}

QStringList sectionIds(const QList<TreeOrderItem2> &order)
{
    QStringList ids;
    ids.reserve(order.size());
    for (const TreeOrderItem2 &item : order)
        ids.append(item.id);
    return ids;
}

void SectionOrderEditor::moveSection(QList<TreeOrderItem2> &order, qsizetype from, qsizetype to)
{
    // QList::move takes the destination as an index after removal: in A B C D, moving 1 to 3 gives
    // A C D B (after D), moving 3 to 1 gives A D B C (before B).
    if (from < 0 || from >= order.size() || to < 0 || to >= order.size() || from == to)
        return;
    // A destination offset counts positions before the entry is taken out: moving down lands
    // after the hovered entry, moving up before it. Both come to index `to` once it is out.
    order.move(from, to);
}

void SectionOrderEditor::beginDrag(const TreeOrderItem2 &item) { draggedItem = item; }

bool SectionOrderEditor::dropEntered(const TreeOrderItem2 &rowItem)
{
    if (!draggedItem)
        return false;
    bool moved = false;
    if (*draggedItem != rowItem) {
        const qsizetype from = items.indexOf(*draggedItem);
        const qsizetype to = items.indexOf(rowItem);
        if (from >= 0 && to >= 0) {
            moveSection(items, from, to);
            moved = true;
        }
    }
    // Stores the order even when nothing moved, as when the dragged row enters its own row.
    m_model.setTreeOrder(items);
    return moved;
}

bool SectionOrderEditor::performDropOnRow()
{
    m_model.setTreeOrder(items);
    draggedItem.reset();
    reloadWithStoredOrder();
    return true;
}

bool SectionOrderEditor::performDropOnSection()
{
    // Nothing is stored here; the order stays as the last hover wrote it.
    draggedItem.reset();
    reloadWithStoredOrder();
    return false;
}

bool SectionOrderEditor::endDrag()
{
    // A drop already cleared the mark and reloaded, so the trees are not rebuilt twice.
    if (!draggedItem)
        return false;
    draggedItem.reset();
    reloadWithStoredOrder();
    return true;
}

void SectionOrderEditor::reloadWithStoredOrder() { m_services.reloadOutlines(sectionIds(m_model.treeOrder())); }
