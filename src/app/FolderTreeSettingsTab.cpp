/*
 * Builds the folder-tree settings page: toggle sections bound to the settings model, a reorderable
 * list of section rows that each carry a visibility toggle and a colour palette, and the expansion
 * defaults. Each SectionRow starts a text drag that carries its section id, and it reports the
 * drag's start, entry, drop and end to the tab. The tab passes these to its order editor and then
 * lays the rows out again from the editor's item list. SectionDropTarget lets a drop land in the
 * section box between rows. Colour changes are written into the stored tree order, which the tab
 * reads back before the tree is rebuilt, and setting changes are handled only while this tab is
 * displayed.
 */
#include "FolderTreeSettingsTab.h"

#include "ColorPalette.h"
#include "NubiSettingsView.h"
#include "Preferences.h"
#include "SettingsIcons.h"
#include "SettingsModel.h"
#include "SettingsServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Looks each text up in the "Localizable" translation context, so every label on this page shares
// one context.
QString localized(const char *text) { return QCoreApplication::translate("Localizable", text); }

// A change to any of these visibility keys only rebuilds the tree from the current order; see
// settingChanged.
const QStringList rebuildingShowKeys{
    Settings::showFavorites.key(), Settings::showED.key(),     Settings::showND.key(),
    Settings::showRemote.key(),    Settings::showICloud.key(), Settings::showCS.key(),
};

// A change to any of these expansion defaults hides the companion panel instead of rebuilding the
// tree.
const QStringList expansionKeys{
    Settings::expandFavorites.key(),
    Settings::expandHome.key(),
    Settings::expandICloud.key(),
    Settings::expandCS.key(),
};

// The section box takes drops beside the rows.
class SectionDropTarget : public QObject
{
public:
    SectionDropTarget(FolderTreeSettingsTab &tab, QObject *parent)
        : QObject(parent)
        , m_tab(tab)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (drag->mimeData()->hasText()) {
                drag->setDropAction(Qt::MoveAction);
                drag->accept();
            }
            // The event is consumed even when it carries no text, so the box never handles a drag
            // itself.
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // The box has no row of its own, so the editor decides where the dragged item goes;
            // the result is not used here.
            m_tab.dropOnSection();
            drop->ignore(); // not taken
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    FolderTreeSettingsTab &m_tab;
};

// Three short lines: the handle a row is dragged by.
class DragHandle : public QWidget
{
public:
    using QWidget::QWidget;
    // The painted lines below are laid out for this size.
    QSize sizeHint() const override { return QSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = palette().color(QPalette::WindowText);
        // At 35% of the window text colour, the handle stays faint and still follows the light or
        // dark palette.
        color.setAlphaF(0.35);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        // At the hinted 18×18 size, the lines run from x 3 to x 15 at y 4.5, 9 and 13.5 (the
        // middle, 9, plus or minus 4.5).
        const qreal left = 3, right = width() - 3, mid = height() / 2.0;
        for (qreal dy : {-4.5, 0.0, 4.5})
            painter.drawLine(QPointF(left, mid + dy), QPointF(right, mid + dy));
    }
};

} // namespace

// --- SectionRow

SectionRow::SectionRow(FolderTreeSettingsTab &tab, const TreeOrderItem2 &entry, NubiThemedToggle *toggle,
                       QWidget *parent)
    : QWidget(parent)
    , item(entry)
    , m_tab(tab)
    , m_toggle(toggle)
{
    // The row takes drops itself, so a drag passing over it can move the dragged item to its
    // place.
    setAcceptDrops(true);
    setMinimumHeight(40);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 12, 6);
    layout->setSpacing(8);
    m_handle = new DragHandle;
    m_handle->setCursor(Qt::OpenHandCursor);
    m_handle->setToolTip(localized("Drag to reorder"));
    layout->addWidget(m_handle);
    layout->addWidget(new SymbolLabel(item.icon, 16));
    m_title = new QLabel(title());
    // The label's mnemonic focuses the toggle, and the toggle gets the same title as its
    // accessible name.
    m_title->setBuddy(m_toggle);
    layout->addWidget(m_title, 1);
    m_toggle->setAccessibleName(title());
    layout->addWidget(m_toggle);
    layout->addSpacing(4);
    m_palette = new ColorPalette(false, item.colorIndex);
    m_palette->setAccessibleName(localized("Color of %1").arg(title()));
    layout->addWidget(m_palette);
    // The lambda reads item.id when it runs, so it always reports the row's current id.
    connect(m_palette, &ColorPalette::colorIndexChanged, this,
            [this](int index) { m_tab.rowColorChanged(item.id, index); });
}

// Falls back to the stored label when sectionTitle has no title for the id.
QString SectionRow::title() const { return sectionTitle(item.id).value_or(item.label); }

// A dragged row is made fully transparent instead of hidden, so it keeps its place in the layout
// and leaves a gap. The early return keeps a new effect from being made on every layout pass.
void SectionRow::setDragged(bool dragged)
{
    if (dragged == m_dragged)
        return;
    m_dragged = dragged;
    if (dragged) {
        auto *hidden = new QGraphicsOpacityEffect(this);
        hidden->setOpacity(0);
        setGraphicsEffect(hidden);
    } else {
        // Passing null removes the opacity effect, and Qt deletes the effect it replaces.
        setGraphicsEffect(nullptr);
    }
}

void SectionRow::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    // Only a left-button press arms a drag.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void SectionRow::mouseMoveEvent(QMouseEvent *event)
{
    // A drag starts only with the left button held and a move of at least startDragDistance,
    // measured as a Manhattan length. With a distance of 10, a move of (6, 5) gives 11 and starts
    // one, while (4, 5) gives 9 and does not.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Disarming here keeps later moves from starting a second drag.
    m_pressed = false;
    // The picture is taken while the row is still drawn normally, because rowDragStarted next
    // marks this row as dragged and makes it transparent.
    const QPixmap picture = grab();
    m_tab.rowDragStarted(item.id);
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    data->setText(item.id);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    // The picture is held at the point where it was pressed, so it stays put under the cursor.
    drag->setHotSpot(m_pressPosition);
    // exec runs its own event loop and returns only once the drag is over.
    drag->exec(Qt::MoveAction);
    // However the drag ended (dropped, cancelled, dropped elsewhere), its mark ends now.
    m_tab.dragEnded();
}

void SectionRow::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag without text is left unaccepted, so no move or drop follows over this row.
    if (!event->mimeData()->hasText())
        return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Tells the tab which row is under the drag; the editor may move the dragged item to it.
    m_tab.dragEnteredRow(item.id);
}

void SectionRow::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasText()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

void SectionRow::dropEvent(QDropEvent *event)
{
    // The drop is accepted only when the editor took it; otherwise it stays unaccepted.
    if (m_tab.dropOnRow()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
}

// --- FolderTreeSettingsTab

FolderTreeSettingsTab::FolderTreeSettingsTab(NubiSettingsView &view, QWidget *parent)
    : SettingsPage(parent)
    , m_view(view)
    , m_editor(view.model(), view.services())
{
    SettingsModel &model = view.model();
    // The editor starts from the stored tree order.
    m_editor.items = model.treeOrder();

    auto *follow = new SettingsSection;
    follow->addToggleRow(localized("Auto-scroll to current folder"), model, Settings::autoScrollTree);
    follow->addToggleRow(localized("Auto-expand tree to current folder"), model, Settings::autoExpandTree);
    addSection(follow);

    auto *favorites = new SettingsSection;
    favorites->addToggleRow(localized("Allow manual reordering of Favorites"), model, Settings::reorderFavorites);
    favorites->setFooter(localized("When disabled, Favorites will be ordered alphabetically. When enabled, newly added "
                                   "items will appear at the bottom of the list."));
    addSection(favorites);

    m_orderSection = new SettingsSection(localized("Order and visibility"));
    m_orderSection->box()->setAcceptDrops(true);
    // The box accepts drops, and the filter turns drops in the gaps between rows into section
    // drops.
    m_orderSection->box()->installEventFilter(new SectionDropTarget(*this, m_orderSection->box()));
    for (const TreeOrderItem2 &entry : std::as_const(m_editor.items)) {
        // Only known settings section ids get a row, and a repeated id keeps its first row only.
        if (!NubiSettingsView::settingsSectionIds().contains(entry.id) || m_rows.contains(entry.id))
            continue;
        auto *toggle = new NubiThemedToggle;
        toggle->bind(model, NubiSettingsView::showBindingForSection(entry.id));
        auto *row = new SectionRow(*this, entry, toggle);
        m_rows.insert(entry.id, row);
        m_orderSection->addRow(row);
    }
    addSection(m_orderSection);
    // The rows are added in loop order and then set into the editor's order.
    layOutRows();

    auto *expanded = new SettingsSection(localized("Expanded by default"));
    expanded->addToggleRow(localized("Favorites"), model, Settings::expandFavorites, QStringLiteral("star"));
    expanded->addToggleRow(localized("Home"), model, Settings::expandHome, QStringLiteral("house"));
    expanded->addToggleRow(localized("Cloud Drive folder"), model, Settings::expandICloud, QStringLiteral("icloud"));
    expanded->addToggleRow(localized("Cloud storage"), model, Settings::expandCS, QStringLiteral("globe.americas"));
    addSection(expanded);
    finish();

    connect(&model, &SettingsModel::changed, this, &FolderTreeSettingsTab::settingChanged);
}

QStringList FolderTreeSettingsTab::rowIds() const
{
    // Reads the order as it is now laid out, skipping any layout item that is not a SectionRow.
    QStringList ids;
    auto *layout = m_orderSection->box()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *row = qobject_cast<SectionRow *>(layout->itemAt(i)->widget()))
            ids.append(row->item.id);
    }
    return ids;
}

void FolderTreeSettingsTab::layOutRows()
{
    // The cast takes the box's layout to be a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(m_orderSection->box()->layout());
    // Collects the rows in the editor's item order, each only once, skipping ids that have no row.
    QList<SectionRow *> ordered;
    for (const TreeOrderItem2 &entry : std::as_const(m_editor.items)) {
        SectionRow *row = m_rows.value(entry.id);
        if (row && !ordered.contains(row))
            ordered.append(row);
    }
    // Removing and re-adding each row appends it, so the listed rows end up in item order after
    // anything else in the box.
    for (SectionRow *row : std::as_const(ordered))
        layout->removeWidget(row);
    for (SectionRow *row : std::as_const(ordered)) {
        layout->addWidget(row);
        // Only the row matching the editor's dragged item is transparent; every other row is
        // shown.
        row->setDragged(m_editor.draggedItem && m_editor.draggedItem->id == row->item.id);
    }
    m_orderSection->box()->update();
}

void FolderTreeSettingsTab::syncRowsWithOrder()
{
    // Copies each entry into its row and sets the palette with its signals blocked, so the update
    // does not loop back into rowColorChanged.
    for (const TreeOrderItem2 &entry : std::as_const(m_editor.items)) {
        if (SectionRow *row = m_rows.value(entry.id)) {
            row->item = entry;
            const QSignalBlocker blocker(row->palette());
            row->palette()->setColorIndex(entry.colorIndex);
        }
    }
    layOutRows();
}

void FolderTreeSettingsTab::rowColorChanged(const QString &sectionId, int colorIndex)
{
    // A colour change for an id without a row is ignored.
    SectionRow *row = m_rows.value(sectionId);
    if (!row)
        return;
    row->item.colorIndex = colorIndex;
    SettingsModel &model = m_view.model();
    // Reads, changes and writes back the whole stored order, changing only this section's colour
    // index.
    QList<TreeOrderItem2> stored = model.treeOrder();
    const auto entry = std::find_if(stored.begin(), stored.end(),
                                    [&sectionId](const TreeOrderItem2 &item) { return item.id == sectionId; });
    // A section missing from the stored order (another writer removed it) keeps its colour in the
    // row only; the order is left as it is.
    if (entry != stored.end()) {
        entry->colorIndex = colorIndex;
        model.setTreeOrder(stored);
    }
    // The editor's list is replaced by the order the model now holds, and the rows follow it.
    m_editor.items = model.treeOrder();
    syncRowsWithOrder();
    m_view.rebuildTreeFromOrder();
}

void FolderTreeSettingsTab::rowDragStarted(const QString &sectionId)
{
    // The first entry with the id begins the drag; an unknown id begins none, but the rows are
    // still laid out again.
    for (const TreeOrderItem2 &entry : std::as_const(m_editor.items)) {
        if (entry.id == sectionId) {
            m_editor.beginDrag(entry);
            break;
        }
    }
    layOutRows();
}

void FolderTreeSettingsTab::dragEnteredRow(const QString &sectionId)
{
    const auto entry = std::find_if(m_editor.items.cbegin(), m_editor.items.cend(),
                                    [&sectionId](const TreeOrderItem2 &item) { return item.id == sectionId; });
    if (entry == m_editor.items.cend())
        return;
    // The rows are laid out again only when the editor reports that the entry changed its order.
    if (m_editor.dropEntered(*entry))
        layOutRows();
}

bool FolderTreeSettingsTab::dropOnRow()
{
    // The rows are laid out again whether or not the drop was taken, so the order shown follows
    // the editor's.
    const bool taken = m_editor.performDropOnRow();
    layOutRows();
    return taken;
}

bool FolderTreeSettingsTab::dropOnSection()
{
    const bool taken = m_editor.performDropOnSection();
    layOutRows();
    return taken;
}

void FolderTreeSettingsTab::dragEnded()
{
    if (m_editor.endDrag())
        layOutRows();
}

void FolderTreeSettingsTab::settingChanged(const QString &key)
{
    // Changes that arrive while another tab is displayed are not acted on here.
    if (m_view.displayedTab() != NubiSettingsView::FolderTree)
        return;
    SettingsModel &model = m_view.model();
    if (rebuildingShowKeys.contains(key)) {
        m_view.rebuildTreeFromOrder();
    } else if (key == Settings::showHome.key() || key == Settings::showHD.key()) {
        // Home and the hard drives are never both hidden: hiding one shows the other.
        const BoolSetting &other = key == Settings::showHome.key() ? Settings::showHD : Settings::showHome;
        // Turning showHome off sets showHD on, and the other way round; turning either one on
        // changes nothing else.
        if (!model.boolValue(key))
            model.setValue(other, true);
        m_view.rebuildTreeFromOrder();
    } else if (expansionKeys.contains(key)) {
        m_view.hideCompanionPanel();
    } else if (key == Settings::reorderFavorites.key()) {
        // While the switch is being turned back off below, the change that causes is not treated
        // as a new switch.
        if (!m_revertingFavoritesSwitch)
            favoritesOrderSwitched(model.boolValue(key));
    }
}

void FolderTreeSettingsTab::favoritesOrderSwitched(bool on)
{
    SettingsModel &model = m_view.model();
    SettingsServices &services = m_view.services();
    if (on) {
        if (!services.hasFavoritesFolder()) {
            // Nothing to order: the switch goes back off and nothing else is stored.
            m_revertingFavoritesSwitch = true;
            model.setValue(Settings::reorderFavorites, false);
            m_revertingFavoritesSwitch = false;
            return;
        }
        // The order shown now (alphabetical) becomes the starting manual order.
        model.store().set(SettingsModel::favoritesOrderKey,
                          Preferences::encodeFavoritesOrder(services.favoritesChildOrder()));
    } else {
        // Encodes the absence of an order, which replaces any stored manual order.
        model.store().set(SettingsModel::favoritesOrderKey, Preferences::encodeFavoritesOrder(std::nullopt));
    }
    // After either change, the favorites are refreshed and the companion panel is hidden.
    services.refreshFavorites();
    m_view.hideCompanionPanel();
}
