#pragma once

#include "TreeOrderItem2.h"

#include <QList>
#include <QStringList>

#include <optional>

class SettingsModel;
class SettingsServices;

// The section order as the Folder Tree tab edits it by dragging rows: the whole order (sections
// without a row included) and the section being dragged. Each hover over another row moves the
// dragged section there and stores the order at once; the trees are rebuilt when the drag ends.
class SectionOrderEditor
{
public:
    // The order is stored in `model`; `services` reload the trees. Both outlive the editor.
    SectionOrderEditor(SettingsModel &model, SettingsServices &services);

    QList<TreeOrderItem2> items;
    std::optional<TreeOrderItem2> draggedItem;

    // Moves the entry at `from` so that it lands after the entry at `to` when moving down and
    // before it when moving up. Positions outside the list move nothing.
    static void moveSection(QList<TreeOrderItem2> &order, qsizetype from, qsizetype to);

    // A row started a drag.
    void beginDrag(const TreeOrderItem2 &item);
    // The drag entered the row of `rowItem`: moves the dragged entry there (nothing when either is
    // missing from the order) and stores the order. Answers whether the order changed.
    bool dropEntered(const TreeOrderItem2 &rowItem);
    // Dropped on a row: stores the order, ends the mark, reloads the trees; taken (true).
    bool performDropOnRow();
    // Dropped inside the section beside the rows: ends the mark, reloads the trees; not taken.
    bool performDropOnSection();
    // The drag ended, wherever it ended. When no drop ended the mark (the drag was cancelled or
    // dropped outside the list) the mark ends here and the trees are rebuilt with the order the
    // hovering stored. Answers whether it had to.
    bool endDrag();

    bool isDragged(const TreeOrderItem2 &item) const { return draggedItem && *draggedItem == item; }

private:
    void reloadWithStoredOrder();

    SettingsModel &m_model;
    SettingsServices &m_services;
};

// The ids of a section order, in order.
QStringList sectionIds(const QList<TreeOrderItem2> &order);
