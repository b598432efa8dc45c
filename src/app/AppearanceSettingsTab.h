#pragma once

#include "SettingsWidgets.h"

class ColorPalette;
class NubiSettingsView;
class QComboBox;
class QSlider;

// The Appearance tab: the light or dark appearance and the theme colour; the tree's font size,
// row spacing and name truncation; indent guides, bold top-level rows, custom folder icons,
// label colours and their inheritance. Each control writes its key at once; while the tab is
// shown each change also drops the idle panel beside dialogs, so the next one uses it.
class AppearanceSettingsTab : public SettingsPage
{
    Q_OBJECT

public:
    explicit AppearanceSettingsTab(NubiSettingsView &view, QWidget *parent = nullptr);

    // The tab became the shown one: the truncation picker follows the stored keys.
    void tabShown();

    // The truncation choices: 0 "Do not truncate", 1 "In the middle", 2 "At the end".
    static int truncationChoice(bool showTreeHScroll, bool truncateFoldersAtEnd);

    QComboBox *schemePicker() const { return m_scheme; }
    ColorPalette *themePalette() const { return m_theme; }
    QSlider *fontSizeSlider() const { return m_fontSize; }
    QSlider *treeGapSlider() const { return m_treeGap; }
    QComboBox *truncationPicker() const { return m_truncation; }
    int truncateFolders() const { return m_truncateFolders; }

private:
    void settingChanged(const QString &key);
    void showScheme();
    void setTruncateFolders(int choice);
    void applySliderTint();
    QWidget *sliderRow(const QString &title, const QString &low, const QString &high, QSlider *slider);

    NubiSettingsView &m_view;
    QComboBox *m_scheme = nullptr;
    ColorPalette *m_theme = nullptr;
    QSlider *m_fontSize = nullptr;
    QSlider *m_treeGap = nullptr;
    QComboBox *m_truncation = nullptr;
    QList<QLabel *> m_rowTitles;
    QList<std::pair<QLabel *, QLabel *>> m_sliderEnds;
    int m_truncateFolders = 2;
};
