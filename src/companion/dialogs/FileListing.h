#pragma once

#include "DialogReads.h"
#include "DriverState.h"

#include <QHash>

namespace DialogReads {

// A chooser's file list as a walk reads it: its children are asked for one by one, by their
// index, as they are read. A GTK list makes the element of a cell when it is first asked for,
// and drops them all when it lists another folder: a listing of hundreds of rows read at once
// is made, and dropped, a cell at a time, several per row. A list that cannot tell its
// children one by one is read at once.
class Listing
{
public:
    explicit Listing(const AXElement &list)
        : m_list(list)
    {
        if (const AXResult<qsizetype> count = list.childCount(); count.ok()) {
            m_count = count.value;
        } else {
            m_all = readChildrenAtOnce(list);
            m_count = m_all->size();
        }
    }

    qsizetype size() const { return m_count; }
    // The child at `index` (null when it cannot be read).
    AXElement at(qsizetype index)
    {
        if (m_all)
            return index >= 0 && index < m_all->size() ? m_all->at(index) : AXElement();
        if (const auto known = m_read.constFind(index); known != m_read.constEnd())
            return *known;
        const AXResult<AXElement> child = m_list.childAtIndex(index);
        const AXElement element = child.ok() ? child.value : AXElement();
        m_read.insert(index, element);
        return element;
    }
    // Every child, read at once.
    const QList<AXElement> &all()
    {
        if (!m_all) {
            m_all = readChildrenAtOnce(m_list);
            m_count = m_all->size();
        }
        return *m_all;
    }
    ListingMark mark() { return {m_count, m_count > 0 ? at(m_count - 1) : AXElement()}; }

private:
    AXElement m_list;
    qsizetype m_count = 0;
    std::optional<QList<AXElement>> m_all;
    QHash<qsizetype, AXElement> m_read;
};

// What a list held at one reading (see ListingMark).
ListingMark markOf(const AXElement &list);

// The element that names `name` among the children of a chooser's file list: its column
// headers, then the cells row by row. A listing may hold thousands of rows, each read a round
// trip or two: it comes sorted by name, and the rows that a search by halves meets are read
// first, alone. `everyRow`: when that search does not find it (the chooser sorts otherwise, or
// lists folders first), every row is read.
std::optional<AXElement> findListedItem(Listing &listing, const QString &name, bool everyRow);

} // namespace DialogReads
