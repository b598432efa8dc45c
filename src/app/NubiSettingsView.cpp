/*
 * Builds the settings window's content: a fixed-width sidebar list, a one-pixel divider and a
 * detail column holding a title, a save-problem notice and a stack of tab pages. The stored
 * setting behind selectedTab drives it all: clicking a row writes it through selectTab, the
 * model's changed signal calls showSelectedTab, and that marks the row, switches the stack page
 * and sets the title. SidebarDelegate reads the view's selectedTab and the window's activation on
 * every paint, so activation, palette and theme-colour changes repaint the sidebar. The General
 * tab gets tabShown, tabHidden and permission refreshes as it comes and goes.
 */
#include "NubiSettingsView.h"

#include "AcknowledgementsView.h"
#include "AppearanceSettingsTab.h"
#include "FolderTreeSettingsTab.h"
#include "GeneralSettingsTab.h"
#include "PaletteColors.h"
#include "SectionIds.h"
#include "SettingsIcons.h"
#include "SettingsModel.h"
#include "SettingsServices.h"
#include "SettingsWidgets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Looks text up in the "Localizable" context, the same one the QT_TRANSLATE_NOOP marks in tabs
// use, so the stored English titles are translated only when shown.
QString localized(const char *text) { return QCoreApplication::translate("Localizable", text); }

const QString selectedTabKey = Settings::settingsSelectedTab.key();
// Item data roles in which each sidebar row keeps its tab value, icon symbol name and icon tint;
// the delegate and showSelectedTab read them back.
constexpr int tabRole = Qt::UserRole;
constexpr int symbolRole = Qt::UserRole + 1;
constexpr int colorRole = Qt::UserRole + 2;

// One sidebar row's fixed description; tab is a NubiSettingsView::Tab value, not a row index.
struct TabInfo
{
    int tab;
    const char *title;
    const char *symbol;
};

// Row order of the sidebar and of subtitle()'s lookup; Acknowledgments is the fourth row but has
// the value 4, so tab values and positions differ.
const TabInfo tabs[] = {
    {NubiSettingsView::General, QT_TRANSLATE_NOOP("Localizable", "General"), "gear"},
    {NubiSettingsView::Appearance, QT_TRANSLATE_NOOP("Localizable", "Appearance"), "appearance"},
    {NubiSettingsView::FolderTree, QT_TRANSLATE_NOOP("Localizable", "Folder Tree"), "folder.tree"},
    {NubiSettingsView::Acknowledgments, QT_TRANSLATE_NOOP("Localizable", "Acknowledgments"), "doc.text"},
};

// A sidebar row: the tab's icon and title on a rounded background in the theme colour when it is
// the selected tab (strong while the window is active, faint otherwise). The list's own
// selection is never drawn.
class SidebarDelegate : public QStyledItemDelegate
{
public:
    SidebarDelegate(NubiSettingsView &view, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // Rows span the sidebar's full width and are at least 34 high: a font 16 pixels tall gives
        // 16 + 16 = 32, raised to 34; one 22 tall gives 38.
        return QSize(NubiSettingsView::sidebarWidth, qMax(34, option.fontMetrics.height() + 16));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Compares against the stored value, not displayedTab, so an unknown stored value
        // highlights no row even though General's form is shown.
        const bool selected = index.data(tabRole).toInt() == m_view.selectedTab();
        const bool keyWindow = m_view.window()->isActiveWindow();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Insets the row 8 pixels on each side and 1 above and below, leaving a gap between
        // neighbouring highlights.
        const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
        if (selected) {
            // Uses the palette's active highlight when the theme follows the accent colour,
            // otherwise the theme's own colour; 65% opaque in the active window, 20% in an
            // inactive one.
            QColor fill = themeColor().followsAccent ? option.palette.color(QPalette::Active, QPalette::Highlight)
                                                     : themeColor().current();
            fill.setAlphaF(keyWindow ? 0.65 : 0.2);
            QPainterPath shape;
            shape.addRoundedRect(row, 6, 6);
            painter->fillPath(shape, fill);
        }
        const QColor iconColor = index.data(colorRole).value<QColor>();
        const bool rtl = option.direction == Qt::RightToLeft;
        // A 20×20 icon 8 pixels in from the leading edge, vertically centred; for a row spanning x
        // 8 to 212 in left-to-right order the icon covers 16 to 36.
        const QRectF iconRect(rtl ? row.right() - 8 - 20 : row.left() + 8, row.center().y() - 10, 20, 20);
        paintSquircleIcon(*painter, iconRect, index.data(symbolRole).toString(), iconColor);
        // White text only on the strong highlight; the faint inactive highlight keeps the normal
        // window text colour.
        const QColor text = selected && keyWindow ? QColor(Qt::white) : option.palette.color(QPalette::WindowText);
        painter->setPen(text);
        painter->setFont(option.font);
        // Text takes the space between the icon and the far edge with 8-pixel gaps: continuing the
        // example, it starts at 44 and is 212 − 8 − 36 − 8 = 160 wide, and longer titles are
        // elided to that width.
        const QRectF textRect = rtl
            ? QRectF(row.left() + 8, row.top(), iconRect.left() - 8 - row.left() - 8, row.height())
            : QRectF(iconRect.right() + 8, row.top(), row.right() - 8 - iconRect.right() - 8, row.height());
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading,
                          option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        int(textRect.width())));
        painter->restore();
    }

private:
    NubiSettingsView &m_view;
};

// Each tab's icon tint; FolderTree's follows the palette highlight, which is why changeEvent
// recomputes the tints on a palette change.
QColor tabIconColor(int tab, const QPalette &palette)
{
    switch (tab) {
    case NubiSettingsView::Appearance: return QColor(0x1C, 0x1C, 0x1E);
    case NubiSettingsView::FolderTree: return palette.color(QPalette::Active, QPalette::Highlight);
    default: return QColor(0x8E, 0x8E, 0x93);
    }
}

// Wraps a form so it scrolls vertically only: widgetResizable makes the page follow the viewport
// width, and the transparent viewport and page let the view's background show through.
QScrollArea *scrolling(QWidget *page)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBar(new SettingsScrollBar(Qt::Vertical));
    area->setWidget(page);
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return area;
}

} // namespace

NubiSettingsView::NubiSettingsView(SettingsModel &model, SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_services(services)
{
    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    // The list is transparent: the view paints the sidebar's shade behind it.
    m_sidebar = new QListWidget;
    m_sidebar->setAutoFillBackground(false);
    m_sidebar->viewport()->setAutoFillBackground(false);
    m_sidebar->setFixedWidth(sidebarWidth);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    // The delegate keeps a reference to this view to ask which tab is selected; the list is its
    // parent.
    m_sidebar->setItemDelegate(new SidebarDelegate(*this, m_sidebar));
    m_sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sidebar->setSpacing(1);
    m_sidebar->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_sidebar->setAccessibleName(localized("Settings"));
    // Rows are created in tabs order, each carrying its tab value, symbol and tint in the custom
    // roles; the tint uses the palette of construction time.
    for (const TabInfo &info : tabs) {
        auto *item = new QListWidgetItem(localized(info.title), m_sidebar);
        item->setData(tabRole, info.tab);
        item->setData(symbolRole, QString::fromLatin1(info.symbol));
        item->setData(colorRole, tabIconColor(info.tab, palette()));
    }
    m_sidebarColumn = new QWidget;
    m_sidebarColumn->setFixedWidth(sidebarWidth);
    auto *sidebarLayout = new QVBoxLayout(m_sidebarColumn);
    sidebarLayout->setContentsMargins(0, 10, 0, 10);
    sidebarLayout->addWidget(m_sidebar);
    columns->addWidget(m_sidebarColumn);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setForegroundRole(QPalette::Mid);
    columns->addWidget(divider);

    auto *detail = new QWidget;
    detail->setFixedWidth(detailWidth);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    m_title = new QLabel;
    QFont titleFont = m_title->font();
    // The title is bold at 1.35 times the default point size, so 13 pt becomes 17.55 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(28, 18, 28, 6);
    detailColumn->addWidget(m_title);
    m_saveNotice = new QLabel;
    m_saveNotice->setTextFormat(Qt::PlainText);
    m_saveNotice->setWordWrap(true);
    m_saveNotice->setContentsMargins(28, 0, 28, 6);
    m_saveNotice->setForegroundRole(QPalette::PlaceholderText);
    detailColumn->addWidget(m_saveNotice);
    m_stack = new QStackedWidget;
    m_general = new GeneralSettingsTab(*this);
    m_appearance = new AppearanceSettingsTab(*this);
    m_folderTree = new FolderTreeSettingsTab(*this);
    m_acknowledgementsPage = new QWidget;
    auto *acknowledgementsLayout = new QVBoxLayout(m_acknowledgementsPage);
    acknowledgementsLayout->setContentsMargins(0, 8, 0, 0);
    // Stack indices 0 to 3 follow this insertion order, which showSelectedTab's switch hard-codes;
    // the acknowledgements page is not scrolled here and stays empty until that tab is first
    // shown.
    m_stack->addWidget(scrolling(m_general));
    m_stack->addWidget(scrolling(m_appearance));
    m_stack->addWidget(scrolling(m_folderTree));
    m_stack->addWidget(m_acknowledgementsPage);
    detailColumn->addWidget(m_stack, 1);
    columns->addWidget(detail);

    // The list's current row follows the tab; a click on a row selects its tab.
    connect(m_sidebar, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        // A null current item selects General.
        selectTab(current ? std::optional<int>(current->data(tabRole).toInt()) : std::nullopt);
    });
    // Follows the stored selection whoever changes it, and repaints the sidebar on a theme colour
    // change because the delegate reads the theme colour on each paint.
    connect(&m_model, &SettingsModel::changed, this, [this](const QString &key) {
        if (key == selectedTabKey)
            showSelectedTab();
        else if (key == Settings::themeColorIndex.key())
            m_sidebar->viewport()->update();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &NubiSettingsView::applicationStateChanged);
    connect(&m_model, &SettingsModel::savingChanged, this, &NubiSettingsView::showSaveProblem);
    // m_shownTab starts at -1, so this first call always switches the stack and notifies the
    // chosen tab.
    showSelectedTab();
    showSaveProblem();
}

void NubiSettingsView::showSaveProblem()
{
    // The notice is visible only while saveProblem() is non-empty; the text is set either way,
    // with the problem in place of %1.
    const QString problem = m_model.saveProblem();
    m_saveNotice->setVisible(!problem.isEmpty());
    m_saveNotice->setText(localized("Settings cannot be saved (%1). Your changes are kept and saved as soon as "
                                    "they can be.")
                              .arg(problem));
}

// tabHidden is called on every destruction, whichever tab is shown at the time.
NubiSettingsView::~NubiSettingsView() { m_general->tabHidden(); }

QSize NubiSettingsView::sizeHint() const
{
    // Tall enough for the tallest form as it is now, and never lower than 520.
    int content = 0;
    for (const QWidget *page : {static_cast<QWidget *>(m_general), static_cast<QWidget *>(m_appearance),
                                static_cast<QWidget *>(m_folderTree)}) {
        if (!page)
            continue;
        // Heights are measured at the detail column's fixed width when the page supports
        // height-for-width; the acknowledgements page is not counted.
        const int height = page->hasHeightForWidth() ? page->heightForWidth(detailWidth) : page->sizeHint().height();
        content = qMax(content, height);
    }
    // Width is sidebar, divider and detail: 220 + 1 + 600 = 821. With a title hint of 40 and a
    // tallest form of 700 the height is 740; less content falls back to 520.
    return QSize(sidebarWidth + 1 + detailWidth, qMax(520, (m_title ? m_title->sizeHint().height() : 0) + content));
}

void NubiSettingsView::hideCompanionPanel() { m_services.discardPanelIfDetached(); }

void NubiSettingsView::rebuildTreeFromOrder()
{
    QStringList ids;
    // Section ids go to the services in the stored order; the companion panel is dropped only
    // after the reload.
    for (const TreeOrderItem2 &item : m_model.treeOrder())
        ids.append(item.id);
    m_services.reloadOutlines(ids);
    hideCompanionPanel();
}

QString NubiSettingsView::showBindingForSection(const QString &sectionId)
{
    // Any id not listed here, cs included, falls back to the showCS key.
    static const QHash<QString, QString> keys{
        {SectionId::favorites, Settings::showFavorites.key()},
        {SectionId::home, Settings::showHome.key()},
        {SectionId::hd, Settings::showHD.key()},
        {SectionId::ed, Settings::showED.key()},
        {SectionId::nd, Settings::showND.key()},
        {SectionId::remote, Settings::showRemote.key()},
        {SectionId::icloud, Settings::showICloud.key()},
    };
    return keys.value(sectionId, Settings::showCS.key());
}

const QSet<QString> &NubiSettingsView::settingsSectionIds()
{
    // Built once on first call and returned by reference.
    static const QSet<QString> ids{
        SectionId::favorites, SectionId::home,   SectionId::hd,     SectionId::ed,
        SectionId::nd,        SectionId::remote, SectionId::icloud, SectionId::cs,
    };
    return ids;
}

void NubiSettingsView::applyPreferredScheme()
{
    m_services.applyPreferredScheme(m_model.value(Settings::preferredScheme));
}

int NubiSettingsView::selectedTab() const { return m_model.intValue(selectedTabKey); }

int NubiSettingsView::displayedTab() const
{
    const int tab = selectedTab();
    // Values without a tab fall back to General: 3, 5 and -1 all display General.
    return tab == Appearance || tab == FolderTree || tab == Acknowledgments ? tab : General;
}

QString NubiSettingsView::subtitle() const
{
    // displayedTab returns one of the four values in tabs, so a title is always found.
    for (const TabInfo &info : tabs) {
        if (info.tab == displayedTab())
            return localized(info.title);
    }
    return QString();
}

void NubiSettingsView::selectTab(std::optional<int> tab)
{
    // An absent tab means General; nothing is written when that value is already stored.
    const int value = tab.value_or(General);
    if (value == selectedTab())
        return;
    m_model.setValue(selectedTabKey, value);
    // The model announces the change, which shows the tab; a store that announces nothing (an
    // equal value stored under another type) still gets the form shown.
    showSelectedTab();
}

void NubiSettingsView::showSelectedTab()
{
    const int tab = displayedTab();
    QListWidgetItem *current = nullptr;
    // Searches by the stored value; with an unknown value no row matches and current stays null.
    for (int i = 0; i < m_sidebar->count(); ++i) {
        if (m_sidebar->item(i)->data(tabRole).toInt() == selectedTab())
            current = m_sidebar->item(i);
    }
    {
        // Blocked so that moving the current row emits no currentItemChanged; that would call
        // selectTab, and with a null item it would store General over the unknown value.
        const QSignalBlocker blocker(m_sidebar);
        m_sidebar->setCurrentItem(current);
        if (!current)
            m_sidebar->clearSelection();
    }
    // Repaints on every call, since the delegate draws the mark from the stored value, not from
    // the list's own selection.
    m_sidebar->viewport()->update();
    // Row marking runs on every call; the page switch only when the displayed tab changes.
    if (tab == m_shownTab)
        return;

    // Leaving General pairs its earlier tabShown with tabHidden; the other tabs get no hide call.
    if (m_shownTab == General)
        m_general->tabHidden();
    m_shownTab = tab;
    switch (tab) {
    // Cases use the stack indices of the constructor's insertion order; Acknowledgments, value 4,
    // is index 3.
    case General:
        m_stack->setCurrentIndex(0);
        m_general->tabShown();
        break;
    case Appearance:
        m_stack->setCurrentIndex(1);
        m_appearance->tabShown();
        break;
    // Folder Tree gets no shown notification.
    case FolderTree: m_stack->setCurrentIndex(2); break;
    case Acknowledgments: {
        // The document is read and parsed each time the page is built.
        delete m_acknowledgements;
        m_acknowledgements = new AcknowledgementsView(AcknowledgementsView::acknowledgementBlocks());
        // The previous view was deleted just above, so the page's layout holds one
        // AcknowledgementsView at a time.
        m_acknowledgementsPage->layout()->addWidget(m_acknowledgements);
        m_stack->setCurrentIndex(3);
        break;
    }
    }
    m_title->setText(subtitle());
}

void NubiSettingsView::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive && displayedTab() == General)
        m_general->refreshPermissionStates();
}

void NubiSettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The delegate's highlight strength and text colour depend on whether the window is active.
    if (event->type() == QEvent::ActivationChange)
        m_sidebar->viewport()->update();
    if (event->type() == QEvent::PaletteChange) {
        // Recomputes each row's tint from the new palette, since Folder Tree's follows the
        // highlight colour.
        for (int i = 0; i < m_sidebar->count(); ++i)
            m_sidebar->item(i)->setData(colorRole, tabIconColor(m_sidebar->item(i)->data(tabRole).toInt(), palette()));
    }
}

void NubiSettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    // darker(118) divides the window colour's brightness by 1.18 in a dark appearance, darker(104)
    // by 1.04 in a light one; only the sidebar column's rectangle is filled, behind the
    // transparent list.
    const QColor shade = isDarkAppearance(palette()) ? window.darker(118) : window.darker(104);
    painter.fillRect(m_sidebarColumn->geometry(), shade);
}

void NubiSettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Same refresh as on application activation, so the General form is current when the view
    // appears.
    if (displayedTab() == General)
        m_general->refreshPermissionStates();
}
