#include "FolderTreeModel.h"

#include "ChildDiff.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Above this many refreshed rows the view lays all rows out again (see refreshRows).
constexpr qsizetype rowsAnnouncedOneByOne = 256;
// The rows of a folder put in the mirror at once: more than the tallest window shows.
constexpr qsizetype firstRows = 200;
// The rows of a folder put in the mirror per later turn of the event loop. Each batch has the
// view lay out all its rows again, so batches are not made smaller than that costs.
constexpr qsizetype rowsPerBatch = 1000;

} // namespace

FolderTreeModel::FolderTreeModel(TreeViewDataSource &dataSource, QObject *parent)
    : QAbstractItemModel(parent)
    , m_dataSource(dataSource)
{
    // No view is attached yet: the roots are filled in without announcing them.
    const QList<TreeViewItem> roots = m_dataSource.visibleRoots();
    m_root.fetched = true;
    m_root.children.reserve(size_t(roots.size()));
    for (int row = 0; row < roots.size(); ++row)
        m_root.children.push_back(makeRecord(&m_root, row, roots[row]));
}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Record *FolderTreeModel::recordOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return const_cast<Record *>(&m_root);
    return static_cast<Record *>(index.internalPointer());
}

FolderTreeModel::Record *FolderTreeModel::recordOf(const std::optional<TreeViewItem> &item) const
{
    if (!item)
        return const_cast<Record *>(&m_root);
    return m_byChain.value(item->chainId());
}

QModelIndex FolderTreeModel::indexOf(const Record *record) const
{
    if (!record || record == &m_root)
        return {};
    return createIndex(record->row, 0, const_cast<Record *>(record));
}

std::unique_ptr<FolderTreeModel::Record> FolderTreeModel::makeRecord(Record *parent, int row, const TreeViewItem &item)
{
    auto record = std::make_unique<Record>();
    record->item = item;
    record->parent = parent;
    record->row = row;
    // Of two rows with one chain the first one keeps the entry.
    m_byChain.insert(item.chainId(), record.get());
    return record;
}

void FolderTreeModel::forget(Record *record)
{
    for (const auto &child : record->children)
        forget(child.get());
    if (!m_toCome.isEmpty())
        m_toCome.remove(record);
    const auto found = m_byChain.constFind(record->item->chainId());
    if (found != m_byChain.constEnd() && found.value() == record)
        m_byChain.erase(found);
}

void FolderTreeModel::renumber(Record *parent, int from)
{
    for (size_t row = size_t(from); row < parent->children.size(); ++row)
        parent->children[row]->row = int(row);
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const Record *record = recordOf(parent);
    if (column != 0 || row < 0 || size_t(row) >= record->children.size())
        return {};
    return createIndex(row, 0, record->children[size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(recordOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(recordOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex &) const { return 1; }

bool FolderTreeModel::expandability(const Record *record) const
{
    const bool expandable = m_dataSource.isItemExpandable(*record->item);
    record->expandable = expandable ? 1 : 0;
    return expandable;
}

bool FolderTreeModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return false;
    const Record *record = recordOf(parent);
    if (record == &m_root)
        return !record->children.empty();
    if (!record->children.empty())
        return true;
    return expandability(record);
}

bool FolderTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const Record *record = recordOf(parent);
    return !record->fetched && (!m_fetchPolicy || m_fetchPolicy(parent));
}

void FolderTreeModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    Record *record = recordOf(parent);
    record->fetched = true;
    // Only the first rows are wrapped before they are shown; the rest when their batch comes.
    TreeViewDataSource::ChildCursor children = m_dataSource.childCursor(*record->item);
    const QList<TreeViewItem> first = children.take(firstRows);
    if (!children.atEnd()) {
        m_toCome.insert(record, {{}, std::move(children)});
        queueBatch();
    }
    appendRows(record, first);
}

void FolderTreeModel::appendRows(Record *record, const QList<TreeViewItem> &items)
{
    if (items.isEmpty())
        return;
    const int first = int(record->children.size());
    beginInsertRows(indexOf(record), first, first + int(items.size()) - 1);
    record->children.reserve(record->children.size() + size_t(items.size()));
    for (int at = 0; at < items.size(); ++at)
        record->children.push_back(makeRecord(record, first + at, items[at]));
    endInsertRows();
}

qsizetype FolderTreeModel::rowsToShowNow(const Record *record, const QList<TreeViewItem> &children) const
{
    // As many as the mirror holds already, and more when a row it holds stands further down
    // now: no row the user may have selected or opened goes back to come later.
    const qsizetype shown = std::max(firstRows, qsizetype(record->children.size()));
    if (shown >= children.size())
        return children.size();
    for (qsizetype at = children.size() - 1; at >= shown; --at) {
        const Record *held = m_byChain.value(children[at].chainId());
        if (held && held->parent == record)
            return at + 1;
    }
    return shown;
}

void FolderTreeModel::queueBatch()
{
    if (m_batchQueued)
        return;
    m_batchQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { showNextBatches(); }, Qt::QueuedConnection);
}

void FolderTreeModel::showNextBatches()
{
    m_batchQueued = false;
    const QList<Record *> filling = m_toCome.keys();
    for (Record *record : filling)
        showRowsToCome(record, rowsPerBatch);
    if (!m_toCome.isEmpty())
        queueBatch();
}

void FolderTreeModel::showRowsToCome(Record *record, qsizetype count)
{
    // Nothing when forgotten by a change made meanwhile.
    appendRows(record, takeRowsToCome(record, count));
}

QList<TreeViewItem> FolderTreeModel::takeRowsToCome(Record *record, qsizetype count)
{
    const auto toCome = m_toCome.find(record);
    if (toCome == m_toCome.end())
        return {};
    RowsToCome &rows = *toCome;
    if (rows.items.size() < count && rows.rest) {
        rows.items.append(rows.rest->take(count - rows.items.size()));
        if (rows.rest->atEnd())
            rows.rest.reset();
    }
    QList<TreeViewItem> taken;
    if (count >= rows.items.size()) {
        taken = std::exchange(rows.items, {});
        if (!rows.rest)
            m_toCome.erase(toCome);
    } else {
        taken = rows.items.first(count);
        rows.items.remove(0, count);
    }
    return taken;
}

QList<TreeViewItem> *FolderTreeModel::wrappedRowsToCome(Record *record)
{
    const auto toCome = m_toCome.find(record);
    if (toCome == m_toCome.end())
        return nullptr;
    if (toCome->rest) {
        toCome->items.append(toCome->rest->take(std::numeric_limits<qsizetype>::max()));
        toCome->rest.reset();
    }
    return &toCome->items;
}

QModelIndex FolderTreeModel::showRowOf(const TreeViewItem &item)
{
    if (const QModelIndex shown = indexOf(item); shown.isValid() || m_toCome.isEmpty())
        return shown;
    const QList<Record *> filling = m_toCome.keys();
    for (Record *record : filling) {
        const qsizetype at = wrappedRowsToCome(record)->indexOf(item);
        if (at >= 0) {
            showRowsToCome(record, at + 1);
            return indexOf(item);
        }
    }
    return {};
}

int FolderTreeModel::listedRowCount(const QModelIndex &parent) const
{
    const Record *record = recordOf(parent);
    const auto toCome = m_toCome.constFind(const_cast<Record *>(record));
    if (toCome == m_toCome.cend())
        return int(record->children.size());
    return int(qsizetype(record->children.size()) + toCome->items.size()
               + (toCome->rest ? toCome->rest->remaining() : 0));
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    return recordOf(index)->item->value()->description();
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const DirItem &node = *recordOf(index)->item->value();
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // Section headers and unmounted volumes cannot be selected.
    if (!node.isCategory && !node.isUnmounted)
        flags |= Qt::ItemIsSelectable;
    return flags;
}

QModelIndex FolderTreeModel::indexOf(const TreeViewItem &item) const
{
    return indexOf(m_byChain.value(item.chainId()));
}

std::optional<TreeViewItem> FolderTreeModel::itemAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return std::nullopt;
    return recordOf(index)->item;
}

const DirItem *FolderTreeModel::nodeAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return recordOf(index)->item->value().get();
}

bool FolderTreeModel::isFetched(const QModelIndex &index) const { return recordOf(index)->fetched; }

void FolderTreeModel::insertItem(const std::optional<TreeViewItem> &parent, int row, const TreeViewItem &item)
{
    Record *record = recordOf(parent);
    // Rows not fetched yet are read from the data source when they are.
    if (!record || !record->fetched || row < 0)
        return;
    const qsizetype behind = row - qsizetype(record->children.size());
    if (QList<TreeViewItem> *toCome = behind >= 0 ? wrappedRowsToCome(record) : nullptr) {
        if (behind <= toCome->size())
            toCome->insert(behind, item);
        return;
    }
    if (behind > 0)
        return;
    beginInsertRows(indexOf(record), row, row);
    record->children.insert(record->children.begin() + row, makeRecord(record, row, item));
    renumber(record, row + 1);
    endInsertRows();
}

void FolderTreeModel::removeItem(const std::optional<TreeViewItem> &parent, int row)
{
    Record *record = recordOf(parent);
    if (!record || row < 0)
        return;
    const qsizetype behind = row - qsizetype(record->children.size());
    if (QList<TreeViewItem> *toCome = behind >= 0 ? wrappedRowsToCome(record) : nullptr) {
        if (behind < toCome->size())
            toCome->removeAt(behind);
        if (toCome->isEmpty())
            m_toCome.remove(record);
        return;
    }
    if (behind >= 0)
        return;
    beginRemoveRows(indexOf(record), row, row);
    forget(record->children[size_t(row)].get());
    record->children.erase(record->children.begin() + row);
    renumber(record, row);
    endRemoveRows();
}

void FolderTreeModel::adoptChildren(const std::optional<TreeViewItem> &parent, const QList<TreeViewItem> &children)
{
    Record *record = recordOf(parent);
    if (!record || !record->fetched)
        return;
    QList<Record *> changed;
    reconcile(record, children, changed);
    refreshRows(changed);
}

void FolderTreeModel::reloadItem(const std::optional<TreeViewItem> &item, bool reloadChildren)
{
    Record *record = recordOf(item);
    if (!record)
        return; // not shown
    QList<Record *> changed;
    if (item) {
        // Equal items; the row keeps knowing its parent node.
        record->item = TreeViewItem(item->childrenPath(), item->value(), item->value()->parent.lock());
        changed.append(record);
    }
    if (reloadChildren && record->fetched) {
        // Depth first, so that every fetched row below is compared with what it shows now.
        QList<Record *> pending{record};
        while (!pending.isEmpty()) {
            Record *current = pending.takeLast();
            reconcile(current, m_dataSource.visibleChildren(current->item), changed);
            for (const auto &child : current->children) {
                if (child->fetched)
                    pending.append(child.get());
            }
        }
    }
    refreshRows(changed);
}

void FolderTreeModel::reconcile(Record *record, const QList<TreeViewItem> &children, QList<Record *> &changed)
{
    const qsizetype now = rowsToShowNow(record, children);
    if (now == children.size()) {
        m_toCome.remove(record);
        reconcileRows(record, children, changed);
        return;
    }
    m_toCome.insert(record, {children.mid(now), std::nullopt});
    queueBatch();
    reconcileRows(record, children.first(now), changed);
}

void FolderTreeModel::reconcileRows(Record *record, const QList<TreeViewItem> &children, QList<Record *> &changed)
{
    const QModelIndex parentIndex = indexOf(record);
    QList<QUuid> oldKeys;
    oldKeys.reserve(qsizetype(record->children.size()));
    for (const auto &child : record->children)
        oldKeys.append(child->item->chainId());
    QList<QUuid> newKeys;
    newKeys.reserve(children.size());
    for (const TreeViewItem &child : children)
        newKeys.append(child.chainId());
    const ChildDifference difference = childDifference(oldKeys, newKeys);

    // Runs of neighbouring rows go out and come in together.
    for (qsizetype end = difference.removals.size(); end > 0;) {
        qsizetype begin = end - 1;
        while (begin > 0 && difference.removals[begin - 1] == difference.removals[begin] - 1)
            --begin;
        const int first = difference.removals[begin];
        const int last = difference.removals[end - 1];
        beginRemoveRows(parentIndex, first, last);
        for (int row = first; row <= last; ++row)
            forget(record->children[size_t(row)].get());
        record->children.erase(record->children.begin() + first, record->children.begin() + last + 1);
        renumber(record, first);
        endRemoveRows();
        end = begin;
    }
    for (qsizetype begin = 0; begin < difference.insertions.size();) {
        qsizetype end = begin + 1;
        while (end < difference.insertions.size() && difference.insertions[end] == difference.insertions[end - 1] + 1)
            ++end;
        const int first = difference.insertions[begin];
        const int last = difference.insertions[end - 1];
        beginInsertRows(parentIndex, first, last);
        std::vector<std::unique_ptr<Record>> made;
        made.reserve(size_t(last - first + 1));
        for (int row = first; row <= last; ++row)
            made.push_back(makeRecord(record, row, children[row]));
        record->children.insert(record->children.begin() + first, std::make_move_iterator(made.begin()),
                                std::make_move_iterator(made.end()));
        renumber(record, last + 1);
        endInsertRows();
        begin = end;
    }

    // The rows that stayed take the new items: no row keeps a node the model has dropped.
    for (size_t row = 0; row < record->children.size(); ++row) {
        Record *child = record->children[row].get();
        child->item = children[qsizetype(row)];
        changed.append(child);
    }
}

void FolderTreeModel::refreshRows(const QList<Record *> &changed)
{
    // The view measures the place of every announced row, at a cost that grows with the rows
    // above it: past a few hundred rows, having it lay out all rows again (which also asks each
    // one's expandability again) is cheaper by far. No row moves, so every index stays valid.
    if (changed.size() > rowsAnnouncedOneByOne) {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return;
    }
    // A row whose expandability changed is announced alone (the view then asks hasChildren again);
    // the others in one range per parent, for repainting.
    // At most a few hundred rows, mostly grouped by parent: a parent's range is looked for from
    // the last one made, without a hash table.
    struct Range
    {
        Record *parent;
        int first;
        int last;
    };
    std::vector<Range> ranges;
    for (Record *record : changed) {
        if (record->expandable >= 0 && record->children.empty()) {
            const signed char before = record->expandable;
            if (expandability(record) != (before == 1)) {
                const QModelIndex index = indexOf(record);
                emit dataChanged(index, index);
                continue;
            }
        }
        auto range = std::find_if(ranges.rbegin(), ranges.rend(),
                                  [record](const Range &candidate) { return candidate.parent == record->parent; });
        if (range == ranges.rend())
            ranges.push_back({record->parent, record->row, record->row});
        else
            *range = {range->parent, std::min(range->first, record->row), std::max(range->last, record->row)};
    }
    for (const Range &range : ranges) {
        const QModelIndex parentIndex = indexOf(range.parent);
        emit dataChanged(index(range.first, 0, parentIndex), index(range.last, 0, parentIndex));
    }
}

void FolderTreeModel::dropChildren(const QModelIndex &index)
{
    Record *record = recordOf(index);
    if (record == &m_root || !record->fetched)
        return;
    if (!record->children.empty()) {
        beginRemoveRows(index, 0, int(record->children.size()) - 1);
        for (const auto &child : record->children)
            forget(child.get());
        record->children.clear();
        record->children.shrink_to_fit();
        endRemoveRows();
    }
    m_toCome.remove(record);
    record->fetched = false;
}

void FolderTreeModel::refreshNode(const DirItem *node)
{
    Record *record = m_byChain.value(const_cast<DirItem *>(node)->chainId());
    if (!record || record->item->value().get() != node)
        return;
    record->expandable = -1;
    const QModelIndex index = indexOf(record);
    emit dataChanged(index, index);
}
