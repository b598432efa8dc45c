/*
 * Builds the Appearance settings page and keeps its controls and the SettingsModel in step both
 * ways. Each control writes its key only when the value differs. settingChanged shows values
 * written elsewhere under QSignalBlocker, so showing one never writes it back. The truncation
 * picker maps one choice onto two stored keys. While the tab is shown, a change to one of
 * panelShapingKeys, or a new truncation choice, hides the companion panel; a new scheme is also
 * applied to the view.
 */
#include "AppearanceSettingsTab.h"

#include "ColorPalette.h"
#include "NubiSettingsView.h"
#include "PaletteColors.h"
#include "Preferences.h"
#include "SettingsModel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QSlider>

namespace {

// The keys whose change, while this tab is shown, makes settingChanged hide the companion panel.
// The truncation keys are not listed because setTruncateFolders hides the panel itself.
const QStringList panelShapingKeys{
    Settings::preferredScheme.key(), Settings::themeColorIndex.key(),  Settings::fontSize.key(),
    Settings::treeGap.key(),         Settings::showIndentGuides.key(), Settings::boldTreeNodes.key(),
    Settings::showFolderIcon.key(),  Settings::showFolderColor.key(),  Settings::foldersInheritColor.key(),
};

// Every label goes through the "Localizable" translation context.
QString localized(const char *text) { return QCoreApplication::translate("Localizable", text); }

} // namespace

// Horizontal scrolling wins over the other flag. (true, any) gives 0, (false, false) gives 1, and
// (false, true) gives 2. setTruncateFolders writes the same pairs back, so each choice
// round-trips.
int AppearanceSettingsTab::truncationChoice(bool showTreeHScroll, bool truncateFoldersAtEnd)
{
    if (showTreeHScroll)
        return 0;
    return truncateFoldersAtEnd ? 2 : 1;
}

AppearanceSettingsTab::AppearanceSettingsTab(NubiSettingsView &view, QWidget *parent)
    : SettingsPage(parent)
    , m_view(view)
{
    SettingsModel &model = view.model();

    // Appearance and theme colour share one row: the picker leading, the colour trailing.
    auto *schemeSection = new SettingsSection;
    QWidget *schemeRow = makeRow();
    auto *schemeLayout = static_cast<QHBoxLayout *>(schemeRow->layout());
    auto *schemeTitle = new QLabel(localized("Appearance:"));
    m_rowTitles.append(schemeTitle);
    schemeLayout->addWidget(schemeTitle);
    m_scheme = new QComboBox;
    m_scheme->addItem(localized("System"), QStringLiteral("None"));
    // The separator takes index 1, so Light sits at 2 and Dark at 3. Items are found by their
    // data, never by index.
    m_scheme->insertSeparator(1);
    m_scheme->addItem(localized("Light"), QStringLiteral("Light"));
    m_scheme->addItem(localized("Dark"), QStringLiteral("Dark"));
    schemeTitle->setBuddy(m_scheme);
    schemeLayout->addWidget(m_scheme);
    schemeLayout->addStretch(1);
    schemeLayout->addSpacing(16);
    schemeLayout->addWidget(new QLabel(localized("Theme color:")));
    m_theme = new ColorPalette(true, model.value(Settings::themeColorIndex));
    m_theme->setAccessibleName(localized("Theme color:"));
    schemeLayout->addWidget(m_theme);
    schemeSection->addRow(schemeRow);
    addSection(schemeSection);
    showScheme();
    // activated comes only from the user's own pick, never from setCurrentIndex, so showScheme
    // never causes a write.
    connect(m_scheme, &QComboBox::activated, this, [this, &model](int index) {
        const QString scheme = m_scheme->itemData(index).toString();
        // Writes also when nothing is stored yet. Example: the model shows "None" by default while
        // storedString is empty; picking System still stores "None".
        if (model.value(Settings::preferredScheme) != scheme
            || Preferences::storedString(Settings::preferredScheme) != scheme)
            model.setValue(Settings::preferredScheme, scheme);
    });
    connect(m_theme, &ColorPalette::colorIndexChanged, this, [&model](int index) {
        // Equal indexes are not written again, so a palette that echoes a set value causes no
        // write.
        if (model.value(Settings::themeColorIndex) != index)
            model.setValue(Settings::themeColorIndex, index);
    });

    // The tree's text: size, spacing, truncation, indent guides.
    auto *treeSection = new SettingsSection;
    m_fontSize = new QSlider(Qt::Horizontal);
    // The slider's range is the setting's own bounds, cut to whole numbers.
    m_fontSize->setRange(int(Settings::fontSize.minimum), int(Settings::fontSize.maximum));
    m_fontSize->setPageStep(1);
    m_fontSize->setValue(qRound(model.value(Settings::fontSize)));
    treeSection->addRow(sliderRow(localized("Font size:"), localized("−1 "), localized(" +8"), m_fontSize));
    m_treeGap = new QSlider(Qt::Horizontal);
    m_treeGap->setRange(int(Settings::treeGap.minimum), int(Settings::treeGap.maximum));
    m_treeGap->setPageStep(1);
    m_treeGap->setValue(qRound(model.value(Settings::treeGap)));
    treeSection->addRow(sliderRow(localized("Item spacing:"), localized("Compact "), localized(" Loose"), m_treeGap));
    for (auto [slider, setting] :
         {std::pair{m_fontSize, &Settings::fontSize}, std::pair{m_treeGap, &Settings::treeGap}}) {
        // The pointer to the setting is copied into an init-capture, so each lambda keeps its own
        // slider's setting after the loop ends.
        connect(slider, &QSlider::valueChanged, this, [&model, setting = setting](int value) {
            // Compares the stored double with the slider's int. Example: a stored 13.0 against 13
            // skips the write.
            if (model.value(*setting) != value)
                model.setValue(*setting, double(value));
        });
    }

    QWidget *truncationRow = makeRow();
    auto *truncationLayout = static_cast<QHBoxLayout *>(truncationRow->layout());
    auto *truncationTitle = new QLabel(localized("Truncate folder names:"));
    m_rowTitles.append(truncationTitle);
    truncationLayout->addWidget(truncationTitle);
    m_truncation = new QComboBox;
    m_truncation->addItem(localized("In the middle"), 1);
    m_truncation->addItem(localized("At the end"), 2);
    m_truncation->addItem(localized("Do not truncate"), 0);
    // The items' data, not their order, holds the truncation choice. The default of 2 selects "At
    // the end" until tabShown reads the stored keys.
    m_truncation->setCurrentIndex(m_truncation->findData(m_truncateFolders));
    truncationTitle->setBuddy(m_truncation);
    truncationLayout->addWidget(m_truncation);
    truncationLayout->addStretch(1);
    treeSection->addRow(truncationRow);
    // The picker's data goes to setTruncateFolders, which writes both keys.
    connect(m_truncation, &QComboBox::activated, this,
            [this](int index) { setTruncateFolders(m_truncation->itemData(index).toInt()); });
    treeSection->addToggleRow(localized("Show indent guides"), model, Settings::showIndentGuides);
    addSection(treeSection);

    // The rows' titles share one column, so the controls start at one edge.
    int titleWidth = 0;
    // m_rowTitles holds the titles of the scheme row, both slider rows and the truncation row. All
    // of them take the widest one's width.
    for (QLabel *title : std::as_const(m_rowTitles))
        titleWidth = qMax(titleWidth, title->sizeHint().width());
    for (QLabel *title : std::as_const(m_rowTitles))
        title->setMinimumWidth(titleWidth);
    // And the sliders' end labels share widths, so both tracks start and end at one place.
    int lowWidth = 0, highWidth = 0;
    // Fixed widths for all low labels and all high labels line the two slider tracks up.
    for (auto [low, high] : std::as_const(m_sliderEnds)) {
        lowWidth = qMax(lowWidth, low->sizeHint().width());
        highWidth = qMax(highWidth, high->sizeHint().width());
    }
    for (auto [low, high] : std::as_const(m_sliderEnds)) {
        low->setFixedWidth(lowWidth);
        high->setFixedWidth(highWidth);
    }

    auto *iconSection = new SettingsSection;
    // The title is Markdown, so its asterisks render as bold. The accessible name below repeats it
    // without them.
    NubiThemedToggle *bold = iconSection->addToggleRow(localized("Show top-level nodes in **bold**"), model,
                                                       Settings::boldTreeNodes, QString(), Qt::MarkdownText);
    bold->setAccessibleName(localized("Show top-level nodes in bold"));
    iconSection->addToggleRow(localized("Show custom folder icons"), model, Settings::showFolderIcon);
    iconSection->addToggleRow(localized("Show folder label color"), model, Settings::showFolderColor);
    iconSection->addToggleRow(localized("Folder icons inherit their group color"), model,
                              Settings::foldersInheritColor);
    addSection(iconSection);
    finish();

    // The tint is first applied here, then again on every theme colour change.
    applySliderTint();
    connect(&model, &SettingsModel::changed, this, &AppearanceSettingsTab::settingChanged);
}

QWidget *AppearanceSettingsTab::sliderRow(const QString &title, const QString &low, const QString &high,
                                          QSlider *slider)
{
    QWidget *row = makeRow();
    auto *layout = static_cast<QHBoxLayout *>(row->layout());
    auto *titleLabel = new QLabel(title);
    m_rowTitles.append(titleLabel);
    titleLabel->setBuddy(slider);
    slider->setAccessibleName(title);
    layout->addWidget(titleLabel);
    // The end labels are trimmed, so any spaces in the translated texts never reach the widths
    // measured above.
    auto *lowLabel = new QLabel(low.trimmed());
    auto *highLabel = new QLabel(high.trimmed());
    lowLabel->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    m_sliderEnds.append(std::pair{lowLabel, highLabel});
    // All three labels take the dimmer placeholder colour; then the title gets the normal text
    // colour back.
    for (QLabel *label : {titleLabel, lowLabel, highLabel})
        label->setForegroundRole(QPalette::PlaceholderText);
    titleLabel->setForegroundRole(QPalette::WindowText);
    layout->addWidget(lowLabel);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    layout->addWidget(slider, 1);
    layout->addWidget(highLabel);
    return row;
}

void AppearanceSettingsTab::tabShown()
{
    // The picker is set from the two stored keys directly. A value written while the tab was
    // hidden is thus shown, and nothing is written back.
    const int stored = truncationChoice(Preferences::value(Settings::showTreeHScroll),
                                        Preferences::value(Settings::truncateFoldersAtEnd));
    // Shown as stored; only the user's choice writes.
    m_truncateFolders = stored;
    m_truncation->setCurrentIndex(m_truncation->findData(stored));
    showScheme();
    // Blocked so that showing the stored index cannot fire colorIndexChanged and write it again.
    const QSignalBlocker blocker(m_theme);
    m_theme->setColorIndex(m_view.model().value(Settings::themeColorIndex));
}

void AppearanceSettingsTab::setTruncateFolders(int choice)
{
    m_truncateFolders = choice;
    m_truncation->setCurrentIndex(m_truncation->findData(choice));
    SettingsModel &model = m_view.model();
    // Choice 0 turns horizontal scrolling on; choices 0 and 2 set truncateFoldersAtEnd. Example: 1
    // writes false and false.
    model.setValue(Settings::showTreeHScroll, choice == 0);
    model.setValue(Settings::truncateFoldersAtEnd, choice != 1);
    // The panel is hidden only while this tab is the shown one, as in settingChanged.
    if (m_view.displayedTab() == NubiSettingsView::Appearance)
        m_view.hideCompanionPanel();
}

void AppearanceSettingsTab::showScheme()
{
    const QString scheme = m_view.model().value(Settings::preferredScheme);
    // An unknown stored scheme makes findData return -1, which qMax turns into 0, System.
    m_scheme->setCurrentIndex(qMax(0, m_scheme->findData(scheme)));
}

void AppearanceSettingsTab::applySliderTint()
{
    const PaletteColor theme = themeColor();
    for (QSlider *slider : {m_fontSize, m_treeGap}) {
        // Following the accent restores the default palette; otherwise the theme colour becomes
        // the slider's highlight for the current light or dark palette.
        if (theme.followsAccent) {
            slider->setPalette(QPalette());
        } else {
            QPalette palette = slider->palette();
            palette.setColor(QPalette::Highlight, theme.resolved(isDarkAppearance(palette)));
            slider->setPalette(palette);
        }
    }
}

void AppearanceSettingsTab::settingChanged(const QString &key)
{
    SettingsModel &model = m_view.model();
    // Showing a value that another writer stored must not write it back (a slider rounds).
    if (key == Settings::preferredScheme.key()) {
        showScheme();
    } else if (key == Settings::themeColorIndex.key()) {
        // Under a blocker the palette takes the new index without emitting, so the model is not
        // written again. The slider tint follows the new colour.
        const QSignalBlocker blocker(m_theme);
        m_theme->setColorIndex(model.intValue(key));
        applySliderTint();
    } else if (key == Settings::fontSize.key()) {
        const QSignalBlocker blocker(m_fontSize);
        // The slider shows the rounded value but does not write it. Example: a stored 13.4 shows
        // as 13 and stays 13.4.
        m_fontSize->setValue(qRound(model.doubleValue(key)));
    } else if (key == Settings::treeGap.key()) {
        const QSignalBlocker blocker(m_treeGap);
        m_treeGap->setValue(qRound(model.doubleValue(key)));
    }

    // The reactions belong to the shown tab.
    if (m_view.displayedTab() != NubiSettingsView::Appearance || !panelShapingKeys.contains(key))
        return;
    // A new scheme is applied to the view first, then the panel is hidden like for any other
    // panel-shaping key.
    if (key == Settings::preferredScheme.key())
        m_view.applyPreferredScheme();
    m_view.hideCompanionPanel();
}
