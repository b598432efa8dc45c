#pragma once

#include "SectionOrderEditor.h"
#include "SettingsWidgets.h"

#include <QHash>

class ColorPalette;
class NubiSettingsView;
class SectionRow;

// The Folder Tree tab: following the current folder, the manual Favorites order, the sections'
// order (dragged by their handles), visibility and colour, and which sections start expanded.
// While the tab is shown it keeps the trees and the panel beside dialogs in step with every
// change of these settings, whoever made it.
class FolderTreeSettingsTab : public SettingsPage
{
    Q_OBJECT

public:
    explicit FolderTreeSettingsTab(NubiSettingsView &view, QWidget *parent = nullptr);

    SectionOrderEditor &orderEditor() { return m_editor; }
    // The rows in the order shown, by section id.
    QStringList rowIds() const;
    SectionRow *row(const QString &sectionId) const { return m_rows.value(sectionId); }

    // A row's palette chose colour `colorIndex` (the row's own copy of its entry is updated).
    void rowColorChanged(const QString &sectionId, int colorIndex);
    // What the rows' drag and drop calls (public so that tests can walk a drag).
    void rowDragStarted(const QString &sectionId);
    void dragEnteredRow(const QString &sectionId);
    bool dropOnRow();
    bool dropOnSection();
    void dragEnded();

private:
    void settingChanged(const QString &key);
    void favoritesOrderSwitched(bool on);
    void layOutRows();
    void syncRowsWithOrder();

    NubiSettingsView &m_view;
    SectionOrderEditor m_editor;
    SettingsSection *m_orderSection = nullptr;
    QHash<QString, SectionRow *> m_rows;
    bool m_revertingFavoritesSwitch = false;
};

// One row of "Order and visibility": the drag handle, the section's icon and title, its show
// switch and its colour.
class SectionRow : public QWidget
{
    Q_OBJECT

public:
    SectionRow(FolderTreeSettingsTab &tab, const TreeOrderItem2 &item, NubiThemedToggle *toggle,
               QWidget *parent = nullptr);

    TreeOrderItem2 item;
    QString title() const;
    NubiThemedToggle *toggle() const { return m_toggle; }
    ColorPalette *palette() const { return m_palette; }
    // Invisible (its place kept) while it is being dragged.
    void setDragged(bool dragged);
    bool isDragged() const { return m_dragged; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    FolderTreeSettingsTab &m_tab;
    QLabel *m_title = nullptr;
    NubiThemedToggle *m_toggle = nullptr;
    ColorPalette *m_palette = nullptr;
    QWidget *m_handle = nullptr;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_dragged = false;
};
