#pragma once

#include "TreeViewDataSource.h"
#include "TreeViewItem.h"

#include <QAbstractItemModel>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The rows of one folder tree as a Qt item model.
//
// The folder model changes a child list first and tells the views afterwards, while a Qt model
// must announce every change before it happens. So this model answers from a mirror of the rows
// it shows, not from the live child lists: one record per row (its item, its parent record, its
// row, its children once fetched), and a table from chainId to record so that any equal item finds
// its row. The mirror changes only through single-row inserts and removals, and through a keyed
// reconcile (match by chainId; a matched row takes the new item) when a row is reloaded. It never
// resets, which would lose expansion, selection and scroll position.
//
// A row's children are fetched (canFetchMore/fetchMore) when the view expands it, and dropped
// when it collapses (dropChildren), so that a folder opened again shows its subfolders closed.
// The rows of a large folder come in batches: fetching (or a reload that finds many new children)
// puts the first few hundred in the mirror at once and the rest in order, one batch per turn of
// the event loop, so that a folder of thousands shows its first rows at once and the loop never
// blocks for long; a fetch wraps the children it shows first only, the rest as their batch
// comes. Meanwhile the mirror holds a first part of the folder's list, the rows to
// come are kept in order behind it, and every change takes both into account; a row asked for
// by item (showRowOf) is brought in at once with those before it.
class FolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // `dataSource` answers what is shown and must outlive the model. The roots are fetched at once.
    explicit FolderTreeModel(TreeViewDataSource &dataSource, QObject *parent = nullptr);
    ~FolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Which rows may fetch their children; the outline allows its expanded rows only, so that
    // nothing below a closed folder is held. Unset: every row.
    void setFetchPolicy(std::function<bool(const QModelIndex &)> policy) { m_fetchPolicy = std::move(policy); }

    // --- rows by item ---
    // The row of an item equal to `item` (same chainId); invalid when it has none (yet).
    QModelIndex indexOf(const TreeViewItem &item) const;
    // The same, first bringing in the rows of its folder up to it when it is among the rows to
    // come.
    QModelIndex showRowOf(const TreeViewItem &item);
    // The rows the folder of `parent` has: those in the mirror and those still to come.
    int listedRowCount(const QModelIndex &parent) const;
    // The item of a row; none for an invalid index.
    std::optional<TreeViewItem> itemAt(const QModelIndex &index) const;
    // The node of a row without a copy of its item (asked for every row of every layout); null
    // for an invalid index.
    const DirItem *nodeAt(const QModelIndex &index) const;
    // Whether the row's children are in the mirror (the top level always is).
    bool isFetched(const QModelIndex &index) const;
    // Number of rows in the mirror (the benchmark's count of rows shown).
    qsizetype recordCount() const { return m_byChain.size(); }

    // --- changes (the parent none is the top level; a parent without a row is ignored; a row
    // number counts the rows to come after those in the mirror) ---
    void insertItem(const std::optional<TreeViewItem> &parent, int row, const TreeViewItem &item);
    void removeItem(const std::optional<TreeViewItem> &parent, int row);
    // The rows under the parent show `children` one for one: each takes its new item. A list that
    // does not match the rows (by count or chainId) reconciles them instead.
    void adoptChildren(const std::optional<TreeViewItem> &parent, const QList<TreeViewItem> &children);
    // Refreshes the row of `item` (and takes `item` as its item); with `reloadChildren`, reconciles
    // its fetched subtree with the data source. For none, the top level and everything below.
    void reloadItem(const std::optional<TreeViewItem> &item, bool reloadChildren);
    // reloadItem(none, true).
    void reloadData() { reloadItem(std::nullopt, true); }
    // Refreshes the rows that show this very node (its loading state or expandability changed).
    void refreshNode(const DirItem *node);
    // Forgets the children of a row (it was collapsed).
    void dropChildren(const QModelIndex &index);

private:
    struct Record
    {
        std::optional<TreeViewItem> item; // none for the top level
        Record *parent = nullptr;
        int row = 0;
        bool fetched = false;
        // What hasChildren() last answered: -1 unknown, else 0 or 1; a change is announced.
        mutable signed char expandable = -1;
        std::vector<std::unique_ptr<Record>> children;
    };

    Record *recordOf(const QModelIndex &index) const;
    Record *recordOf(const std::optional<TreeViewItem> &item) const;
    QModelIndex indexOf(const Record *record) const;
    std::unique_ptr<Record> makeRecord(Record *parent, int row, const TreeViewItem &item);
    void forget(Record *record);
    void renumber(Record *parent, int from);
    void reconcile(Record *record, const QList<TreeViewItem> &children, QList<Record *> &changed);
    void reconcileRows(Record *record, const QList<TreeViewItem> &children, QList<Record *> &changed);
    qsizetype rowsToShowNow(const Record *record, const QList<TreeViewItem> &children) const;
    void appendRows(Record *record, const QList<TreeViewItem> &items);
    void showRowsToCome(Record *record, qsizetype count);
    void queueBatch();
    void showNextBatches();
    void refreshRows(const QList<Record *> &changed);
    bool expandability(const Record *record) const;

    TreeViewDataSource &m_dataSource;
    std::function<bool(const QModelIndex &)> m_fetchPolicy;
    Record m_root;
    QHash<QUuid, Record *> m_byChain;
    // The rows still to come of a folder being filled, in order: those wrapped already, then the
    // rest of a fetched folder's children, wrapped as they are needed.
    struct RowsToCome
    {
        QList<TreeViewItem> items;
        std::optional<TreeViewDataSource::ChildCursor> rest;
    };
    // The first `count` rows to come of `record`, taken out of the rows to come (which are
    // dropped once none is left).
    QList<TreeViewItem> takeRowsToCome(Record *record, qsizetype count);
    // All rows to come of `record`, wrapped; null when it has none.
    QList<TreeViewItem> *wrappedRowsToCome(Record *record);

    // The rows still to come of the folders being filled (few records have any).
    QHash<Record *, RowsToCome> m_toCome;
    bool m_batchQueued = false;
};
