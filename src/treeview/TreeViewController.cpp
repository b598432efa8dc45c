/*
 * Drives one folder tree view. It owns the outline widget, its data source, the model over that
 * source, the delegate and the updater, and routes selection, expansion, scrolling and reload
 * requests to them. The nested Outline adapter lets the updater apply changes only under expanded
 * parents. Construction goes through create, which gives the outline its back pointer once a
 * shared_ptr holds the controller; deferred work runs on the main loop through weak pointers.
 * Reloads save the selection's id and scroll offset, then rebuild or refresh. After that they
 * select a pending rename target, the old selection, its nearest sibling or ancestor, or else the
 * tree top.
 */
#include "TreeViewController.h"

#include "DirTree.h"
#include "Dispatch.h"
#include "FileNames.h"
#include "FolderTreeModel.h"
#include "Identifiers.h"
#include "ModuleGlobals.h"
#include "MyOutlineView.h"
#include "Preferences.h"
#include "SectionIds.h"
#include "States.h"
#include "TreeViewDataSource.h"
#include "TreeViewDelegate.h"
#include "TreeViewUpdater.h"

#include <QCollator>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QScrollBar>

namespace {

// The order of names in the tree: case-insensitive, digits compared as numbers; a collator built
// from the C locale knows neither.
const QCollator &nameCollator()
{
    // Built once on first use and then shared. The C locale falls back to US English so that
    // case-insensitive, numeric ordering still applies, putting "file2" before "file10".
    static const QCollator collator = [] {
        QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator made(locale);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setNumericMode(true);
        return made;
    }();
    return collator;
}

} // namespace

// The outline as the updater sees it: the mirror's rows, changed only under expanded parents (a
// collapsed parent's rows are fetched afresh when it opens).
class TreeViewController::Outline final : public UpdatableOutline
{
public:
    explicit Outline(TreeViewController &controller)
        : m_controller(controller)
    {
    }

    bool hidesNonDestinations() const override { return m_controller.m_dataSource->hidesNonDestinations; }

    std::optional<int> countShownChildRows(const std::optional<TreeViewItem> &parent) const override
    {
        // The top level is always counted. A child list counts only while its parent has a row and
        // is expanded; otherwise the result is nullopt.
        if (!parent)
            return m_controller.m_model->listedRowCount({});
        const QModelIndex row = m_controller.m_outline->rowIndex(*parent);
        if (!row.isValid() || !m_controller.m_outline->isExpanded(row))
            return std::nullopt;
        return m_controller.m_model->listedRowCount(row);
    }

    bool isItemExpanded(const std::optional<TreeViewItem> &parent) const override
    {
        // No parent means the top level, which counts as expanded.
        return !parent || m_controller.m_outline->isItemExpanded(*parent);
    }

    void reloadItem(const std::optional<TreeViewItem> &parent, bool reloadChildren) override
    {
        m_controller.m_model->reloadItem(parent, reloadChildren);
    }

    void removeItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &) override
    {
        if (isItemExpanded(parent))
            m_controller.m_model->removeItem(parent, index);
    }

    void insertItem(int index, const std::optional<TreeViewItem> &parent, const TreeViewItem &item) override
    {
        if (isItemExpanded(parent))
            m_controller.m_model->insertItem(parent, index, item);
    }

    void adoptChildren(const std::optional<TreeViewItem> &parent, const QList<TreeViewItem> &children) override
    {
        // Under a collapsed parent the model drops the row's children instead, so the next
        // expansion reads the new list. A missing parent counts as expanded, so *parent is never
        // read when empty.
        if (isItemExpanded(parent))
            m_controller.m_model->adoptChildren(parent, children);
        else if (const QModelIndex row = m_controller.m_model->indexOf(*parent); row.isValid())
            m_controller.m_model->dropChildren(row);
    }

private:
    TreeViewController &m_controller;
};

std::shared_ptr<TreeViewController> TreeViewController::create(const QList<DirItemPtr> &roots,
                                                               ChildrenPath childrenPath, States *global)
{
    // The Key passkey keeps construction to create. weak_from_this is empty inside a constructor,
    // so the outline's back pointer and the shared expanded ids are set only once the shared_ptr
    // exists.
    auto controller = std::make_shared<TreeViewController>(Key(), roots, childrenPath, global);
    controller->m_outline->controller = controller;
    controller->m_outline->adoptSharedExpandedItemIds();
    return controller;
}

TreeViewController::TreeViewController(Key, const QList<DirItemPtr> &roots, ChildrenPath childrenPath, States *global)
    : m_outline(new MyOutlineView)
    , m_updater(std::make_unique<TreeViewUpdater>(Preferences::sectionVisibility()))
    , m_global(global)
    , m_childrenPath(childrenPath)
{
    // Order matters: the data source holds the wrapped roots, the model reads the data source, and
    // the outline is attached only once model, data source and delegate exist.
    QList<TreeViewItem> wrapped;
    for (const DirItemPtr &root : roots)
        wrapped.append(wrap(root));
    m_dataSource = std::make_unique<TreeViewDataSource>(wrapped);
    m_model = std::make_unique<FolderTreeModel>(*m_dataSource);
    m_delegate = std::make_unique<TreeViewDelegate>(m_outline, childrenPath);
    connect(m_delegate.get(), &TreeViewDelegate::itemSelected, this, &TreeViewController::itemSelected);
    m_updatable = std::make_unique<Outline>(*this);
    m_outline->attach(m_model.get(), m_dataSource.get(), m_delegate.get());
    m_outline->resize(400, 400);
    connect(m_outline, &QAbstractItemView::doubleClicked, this, &TreeViewController::doubleClick);
    // Applied once here; viewWillAppear and the reloads apply the preference again.
    applyHorizontalScrolling();
}

TreeViewController::~TreeViewController()
{
    // The outline goes first: it must not outlive the model it shows.
    delete m_outline.data();
}

void TreeViewController::registerWithTree() { sharedDirTree().addOutlineViewController(shared_from_this()); }

void TreeViewController::setCompanionMode(bool on)
{
    // No-op when the mode is unchanged. Otherwise the cached filtered children no longer match, so
    // the caches are cleared before the model reloads.
    if (!m_outline || m_dataSource->hidesNonDestinations == on)
        return;
    m_outline->isDialogCompanion = on;
    m_dataSource->hidesNonDestinations = on;
    m_dataSource->clearCaches();
    m_model->reloadData();
}

bool TreeViewController::isCompanionMode() const { return m_dataSource->hidesNonDestinations; }

QWidget *TreeViewController::widget() const { return m_outline; }

TreeViewItem TreeViewController::wrap(const DirItemPtr &node, const DirItemPtr &parent) const
{
    return TreeViewItem(m_childrenPath, node, parent);
}

std::optional<TreeViewItem> TreeViewController::selectedTreeItem() const
{
    return m_outline ? m_outline->selectedTreeItem() : std::nullopt;
}

// --- view life cycle ---

void TreeViewController::viewWillAppear()
{
    if (!m_outline)
        return;
    // The back pointer and shared expanded ids are renewed on every appearance, not only at
    // create.
    m_outline->controller = weak_from_this();
    m_outline->adoptSharedExpandedItemIds();
    applyHorizontalScrolling();
    if (!m_global)
        return;
    const DirItemPtr current = m_global->currDir();
    // Only the current folder is loaded here, and only when it is neither listed nor being listed
    // and can be enumerated. Search, recent and non-enumerable nodes have no listing to load.
    if (!current || current->populated() || current->isPopulating() || current->isNonEnumerable || current->isSearchNode
        || current->nodeType == SectionId::recent)
        return;
    populateItem(sharedDirTree().allData, current->idText(), false);
}

void TreeViewController::viewDidAppear()
{
    const std::weak_ptr<TreeViewController> weak = weak_from_this();
    // Deferred to the main loop and held weakly, so a controller destroyed meanwhile is skipped;
    // the outline is checked again before each expansion.
    Dispatch::main([weak] {
        const auto self = weak.lock();
        if (!self || !self->m_outline)
            return;
        QStringList ids;
        const std::optional<QUrl> favorites = favoritesFolderURL();
        if (Preferences::value(Settings::showFavorites) && Preferences::value(Settings::expandFavorites) && favorites)
            ids.append(QStringLiteral("favorites:") + withoutTrailingSlash(favorites->toLocalFile()));
        if (Preferences::value(Settings::expandTags))
            ids.append(QStringLiteral("tags:"));
        if (Preferences::value(Settings::expandRatings))
            ids.append(QStringLiteral("ratings:"));
        if (Preferences::value(Settings::expandSearches))
            ids.append(QStringLiteral("searches:"));
        const QString home = homeRootPath();
        if (Preferences::value(Settings::expandICloud))
            ids.append(QStringLiteral("icloud:") + home
                       + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));
        if (Preferences::value(Settings::expandCS))
            ids.append(QStringLiteral("cs:") + home + QStringLiteral("/Library/CloudStorage"));
        if (Preferences::value(Settings::expandHome))
            ids.append(QStringLiteral("home:") + home);
        for (const QString &id : std::as_const(ids)) {
            if (!self->m_outline)
                return;
            if (const DirItemPtr node = findItemById(sharedDirTree().allData, nameBasedUUID(id)))
                self->m_outline->expandItem(self->wrap(node));
        }
        self->applyHorizontalScrolling();
    });
}

void TreeViewController::doubleClick(const QModelIndex &clicked)
{
    if (!m_outline)
        return;
    const std::optional<TreeViewItem> item = m_outline->itemAt(clicked);
    if (!item)
        return;
    // Double-click toggles the row: an open row closes, and a closed one opens only if the
    // delegate allows it.
    if (m_outline->isExpanded(clicked))
        m_outline->collapse(clicked);
    else if (m_delegate->shouldExpand(*item))
        m_outline->expand(clicked);
}

// --- selection ---

std::optional<QString> TreeViewController::previousSelectionId() const
{
    // The outline's selected row wins; the delegate's remembered item is used when the outline has
    // none.
    if (const std::optional<TreeViewItem> item = selectedTreeItem())
        return item->idText();
    if (m_delegate->selectedItem)
        return m_delegate->selectedItem->idText();
    return std::nullopt;
}

void TreeViewController::selectRowOf(const QModelIndex &row, bool scroll)
{
    // Any explicit selection ends the cleared state that stops reloads from revealing the tree
    // top. Scrolling also needs the auto-scroll setting.
    m_keepsNoSelection = false;
    m_outline->selectRow(row);
    if (scroll && Preferences::value(Settings::autoScrollTree))
        m_outline->scrollRowToVisible(row);
    m_delegate->selectedItem = m_outline->itemAt(row);
}

bool TreeViewController::selectItem(const DirItemPtr &node, bool scroll)
{
    if (!m_outline || !node)
        return false;
    const QModelIndex row = m_outline->rowIndex(wrap(node));
    // False when the node has no row in the outline, so callers can go on to another node.
    if (!row.isValid())
        return false;
    selectRowOf(row, scroll);
    return true;
}

bool TreeViewController::selectPendingSelection()
{
    if (!m_outline || !pendingSelectionIdString)
        return false;
    const DirItemPtr node = findItemById(sharedDirTree().allData, nameBasedUUID(*pendingSelectionIdString));
    if (!node)
        return false;
    const QModelIndex row = m_outline->rowIndex(wrap(node));
    if (!row.isValid())
        return false;
    selectRowOf(row, true);
    // The pending id is kept until its row is found, so a later reload can still select the
    // renamed item.
    pendingSelectionIdString.reset();
    return true;
}

bool TreeViewController::rememberPendingSelection(const DirItemPtr &selected,
                                                  const QList<QPair<DirItemPtr, DirItemPtr>> &renamed)
{
    // Only one pending selection at a time: a rename arriving while one is pending is ignored.
    if (!selected || renamed.isEmpty() || pendingSelectionIdString)
        return false;
    // Compared without trailing slashes: a folder id ending in "/" must still contain its children.
    const QString selectedId = withoutTrailingSlash(selected->idText());
    for (const auto &[oldNode, newNode] : renamed) {
        const QString oldId = withoutTrailingSlash(oldNode->idText());
        // The "/" appended to oldId stops "a/bc" from matching a rename of "a/b". A selection
        // inside the renamed folder moves to the renamed folder itself, not to its old descendant.
        if (selectedId == oldId || selectedId.startsWith(oldId + QLatin1Char('/'))) {
            pendingSelectionIdString = newNode->idText();
            return true;
        }
    }
    return false;
}

bool TreeViewController::selectNearestSibling(const QString &idText)
{
    QStringList pieces = idText.split(QLatin1Char('/'));
    const QString vanished = pieces.takeLast();
    QString parentId = pieces.join(QLatin1Char('/'));
    // A child of the bare "/" root (or of a volume mounted at "/") has the parent "/", not "".
    if (parentId.isEmpty() || parentId.endsWith(QLatin1Char(':')))
        parentId += QLatin1Char('/');
    const DirItemPtr parent = findItemById(sharedDirTree().allData, nameBasedUUID(parentId));
    if (!parent)
        return false;
    // m_childrenPath picks which child list of the parent is walked: the same member the rows are
    // wrapped with.
    const std::optional<QList<DirItemPtr>> &children = ((*parent).*m_childrenPath)();
    if (!children || children->isEmpty())
        return false;

    const bool vanishedDotted = vanished.startsWith(QLatin1Char('.'));
    qsizetype insertion = children->size();
    // Finds where the vanished name would have sorted. Dotted names come after the others, and the
    // rest compare with the case-insensitive numeric collator. Example: children Alpha, Gamma,
    // .cache and the vanished "beta" give insertion 1, at Gamma.
    for (qsizetype i = 0; i < children->size(); ++i) {
        const DirItem &child = *children->at(i);
        const QString text = child.description();
        const bool dotted = text.startsWith(QLatin1Char('.'));
        if (vanishedDotted && !dotted)
            continue;
        if (!vanishedDotted && dotted) {
            insertion = i;
            break;
        }
        const QString other = child.name ? child.name->toLower() : text;
        if (nameCollator().compare(vanished, other) < 0) {
            insertion = i;
            break;
        }
    }
    // The child at the insertion point is tried first, then each later one, then those before it
    // back to the first. The first one that has a row is selected.
    for (qsizetype i = insertion; i < children->size(); ++i) {
        if (selectItem(children->at(i), true))
            return true;
    }
    for (qsizetype i = insertion - 1; i >= 0; --i) {
        if (selectItem(children->at(i), true))
            return true;
    }
    return false;
}

bool TreeViewController::selectItemById(const QString &idText)
{
    return selectItemById(std::optional<QString>(idText));
}

bool TreeViewController::selectItemById(const std::optional<QString> &idText)
{
    if (!idText)
        return false;
    QList<DirItemPtr> &roots = sharedDirTree().allData;
    if (const DirItemPtr node = findItemById(roots, nameBasedUUID(*idText))) {
        // An exact match is selected without scrolling. Otherwise the nearest sibling is tried,
        // then the nearest ancestor, both scrolled into view.
        selectItem(node, false);
        return true;
    }
    if (selectNearestSibling(*idText))
        return true;
    QString current = *idText;
    // Each pass drops the last path piece. "home:/u/a/b" tries "home:/u/a", then "home:/u", and
    // stops at "home:", whose path is empty; a bare "/" root is never selected this way.
    while (true) {
        QStringList pieces = current.split(QLatin1Char('/'));
        pieces.removeLast();
        current = pieces.join(QLatin1Char('/'));
        const qsizetype colon = current.lastIndexOf(QLatin1Char(':'));
        const QString path = colon < 0 ? current : current.mid(colon + 1);
        if (path.isEmpty() || path == QLatin1String("/"))
            return false;
        const DirItemPtr node = findItemById(roots, nameBasedUUID(current));
        if (node && selectItem(node, true))
            return true;
    }
}

void TreeViewController::revealItem(const DirItemPtr &node)
{
    if (!m_outline)
        return;
    // A null node reveals the tree-top substitute. Otherwise the node is wrapped with its parent
    // if the weak parent pointer is still alive, else with none.
    const TreeViewItem item = node ? wrap(node, node->parent.lock()) : wrap(treeTopSubstitute());
    m_keepsNoSelection = false;
    m_delegate->selectAndReveal(item);
}

void TreeViewController::clearSelection()
{
    // Makes reloads leave the tree without a selection instead of revealing the top.
    m_keepsNoSelection = true;
    m_delegate->selectedItem.reset();
    if (m_outline)
        m_outline->selectRow(QModelIndex());
}

// --- rows and columns ---

void TreeViewController::setRoots(const QList<DirItemPtr> &roots)
{
    if (!m_outline)
        return;
    QList<TreeViewItem> wrapped;
    wrapped.reserve(roots.size());
    for (const DirItemPtr &root : roots)
        wrapped.append(wrap(root));
    // The old items are captured before they are replaced, so the updater can compare the old
    // roots with the new ones.
    const QList<TreeViewItem> oldItems = m_dataSource->items;
    m_dataSource->items = wrapped;
    m_dataSource->clearCaches();

    TreeViewUpdater::Flags flags;
    flags.oldShowHiddenDir = m_dataSource->showHiddenDir;
    // Each flag pair records the data source's previous visibility setting and the new one read
    // from the settings. The data source adopts the new value in the same step, so the updater
    // sees what changed.
    flags.newShowHiddenDir = m_dataSource->showHiddenDir = showHiddenDirsSetting();
    flags.oldShowPackages = m_dataSource->showPackages;
    flags.newShowPackages = m_dataSource->showPackages = showAppDirectoriesSetting();
    flags.oldShowZipDir = m_dataSource->showZipDir;
    flags.newShowZipDir = m_dataSource->showZipDir = showZipDirectoriesSetting();
    m_updater->updateChildren(*m_updatable, oldItems, wrapped, flags, std::nullopt, true);
}

void TreeViewController::applyHorizontalScrolling()
{
    if (!m_outline)
        return;
    if (Preferences::value(Settings::showTreeHScroll)) {
        m_outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // With a scroll bar the column must be able to grow beyond the viewport, so it stops
        // stretching and is sized to the widest shown row.
        m_outline->header()->setStretchLastSection(false);
        fitColumnWidth();
    } else {
        m_outline->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_outline->header()->setStretchLastSection(true);
    }
}

void TreeViewController::fitColumnWidth()
{
    if (!m_outline)
        return;
    const double fontSize = Preferences::value(Settings::fontSize);
    QFont font = m_outline->font();
    font.setPointSizeF(std::max(1.0, 13 + fontSize));
    const QFontMetricsF metrics(font);
    const double indentation = m_outline->indentation();
    double widest = 0;
    m_outline->forEachShownRow([&](const QModelIndex &index, int level) {
        const std::optional<TreeViewItem> item = m_outline->itemAt(index);
        if (!item)
            return;
        const DirItem &node = *item->value();
        const QString text = node.name.value_or(node.description());
        const double rowFontSize = Preferences::value(Settings::fontSize);
        // Follows cellGeometry's leading layout (4, icon slot, 4) after the indentation, plus 20
        // at the end. Example: indentation 20 at level 1 and font size 0 give 40 + 4 + 18.2 + 4 +
        // 20 = 86.2 points plus the name's width.
        const double width =
            indentation * (level + 1) + 4 + (rowFontSize + 14) * 1.3 + 4 + metrics.horizontalAdvance(text) + 20;
        widest = std::max(widest, width);
    });
    const std::weak_ptr<TreeViewController> weak = weak_from_this();
    Dispatch::main([weak, widest] {
        const auto self = weak.lock();
        if (!self || !self->m_outline)
            return;
        QHeaderView *header = self->m_outline->header();
        // The column never shrinks below the viewport or its current width. The resize runs later
        // on the main loop and is skipped if the controller or outline is gone.
        const int fitted = std::max(self->m_outline->viewport()->width(), header->sectionSize(0));
        header->resizeSection(0, std::max(fitted, int(std::ceil(widest))));
    });
}

void TreeViewController::scheduleScrollOffsetRestore(double offset)
{
    const std::weak_ptr<TreeViewController> weak = weak_from_this();
    // Deferred to the main loop through a weak pointer, so a controller destroyed meanwhile is
    // skipped.
    Dispatch::main([weak, offset] {
        if (const auto self = weak.lock())
            self->restoreScrollOffset(offset);
    });
}

// --- TreeViewService ---

States *TreeViewController::global() const { return m_global.data(); }

QStringList TreeViewController::expandedItemIds() const
{
    return m_outline ? m_outline->expandedItemIds() : QStringList();
}

bool TreeViewController::listsExpandedItem(const DirItem &item) const
{
    return m_outline && m_outline->listsExpandedItem(item);
}

bool TreeViewController::listsExpandedItemId(const QString &id) const
{
    return m_outline && m_outline->listsExpandedItemId(id);
}

void TreeViewController::applyExpandedItemIds()
{
    if (m_outline)
        m_outline->applyExpandedItemIds();
}

bool TreeViewController::isItemExpanded(const DirItemPtr &item) const
{
    return m_outline && item && m_outline->isItemExpanded(wrap(item));
}

void TreeViewController::reloadOutlineItem(const DirItemPtr &item, bool reloadChildren)
{
    if (!m_outline || !item)
        return;
    m_dataSource->clearCaches();
    m_model->reloadItem(wrap(item), reloadChildren);
}

void TreeViewController::updateDisclosure(const DirItem *item)
{
    if (!m_outline || !item)
        return;
    m_model->refreshNode(item);
    emit disclosureChanged(item);
}

DirItemPtr TreeViewController::selectedItem() const
{
    const std::optional<TreeViewItem> item = selectedTreeItem();
    return item ? item->value() : nullptr;
}

double TreeViewController::verticalScrollOffset() const
{
    return m_outline ? m_outline->verticalScrollBar()->value() : 0;
}

void TreeViewController::restoreScrollOffset(double offset)
{
    if (!m_outline)
        return;
    // The layout runs first so that the scroll bar's maximum reflects the current rows. The offset
    // is capped at that maximum, and a change of half a point or less is not applied.
    m_outline->layoutNow();
    QScrollBar *bar = m_outline->verticalScrollBar();
    const double target = std::min(double(std::max(bar->maximum(), 0)), offset);
    if (std::abs(bar->value() - target) > 0.5)
        bar->setValue(qRound(target));
}

void TreeViewController::reloadRoots(const QList<DirItemPtr> &roots)
{
    if (!m_outline)
        return;
    const std::optional<QString> previous = previousSelectionId();
    const bool wasUpdating = m_outline->isUpdating;
    // The previous updating flag is put back afterwards rather than cleared, so a reload nested
    // inside another update leaves it set.
    m_outline->isUpdating = true;
    // Every row under an open parent is announced as changed: laid out once at the end rather than
    // measured row by row.
    m_outline->deferLayout();
    setRoots(roots);
    m_outline->applyExpandedItemIds();
    applyHorizontalScrolling();
    m_outline->isUpdating = wasUpdating;
    // Selection is restored in order: a renamed item's new id, then the old selection or its
    // nearest sibling or ancestor. Failing those, the tree top is revealed, unless clearSelection
    // asked for no selection.
    if (!selectPendingSelection() && !selectItemById(previous) && !m_keepsNoSelection)
        revealItem(nullptr);
}

void TreeViewController::reloadAll(bool rebuildRoots)
{
    if (!m_outline)
        return;
    const std::optional<QString> previous = previousSelectionId();
    const bool wasUpdating = m_outline->isUpdating;
    m_outline->isUpdating = true;
    const double offset = verticalScrollOffset();
    m_outline->deferLayout();
    if (rebuildRoots) {
        setRoots(sharedDirTree().allData);
    } else {
        m_dataSource->clearCaches();
        m_model->reloadData();
        // Without rebuilding the roots, the updater's remembered section visibility is brought up
        // to date, so its next comparison starts from the current settings.
        m_updater->oldSettings = Preferences::sectionVisibility();
    }
    m_outline->applyExpandedItemIds();
    applyHorizontalScrolling();
    m_outline->isUpdating = wasUpdating;
    if (selectPendingSelection())
        return;
    // The scroll offset is put back only when the old selection could be selected again. A pending
    // rename is instead scrolled to by its own selection.
    if (selectItemById(previous))
        scheduleScrollOffsetRestore(offset);
    else if (!m_keepsNoSelection)
        revealItem(nullptr);
}

void TreeViewController::reloadItem(const DirItemPtr &item)
{
    if (!m_outline || !item)
        return;
    m_dataSource->clearCaches();
    const std::optional<QString> previous = previousSelectionId();
    const double offset = verticalScrollOffset();
    m_model->reloadItem(wrap(item), true);
    if (selectPendingSelection())
        return;
    // The old selection is restored only when the reload left no selected row. The scroll offset
    // is restored either way, unless a pending rename was selected.
    if (!m_outline->currentSelectedRow().isValid())
        selectItemById(previous);
    scheduleScrollOffsetRestore(offset);
}
