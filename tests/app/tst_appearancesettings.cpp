/*
 * Tests the Appearance tab of the settings window through a SettingsFixture, which supplies the
 * view, a model with its store, and a recorder of the schemes applied and the times the idle panel
 * was dropped. Each test selects the tab, drives its widgets directly, and reads back what the
 * store holds and what the recorder counted. Together they cover writes from every control, the
 * truncation picker's two stored switches, stored values the controls cannot show, the colour tint
 * of sliders and switches, and quiet while another tab is shown.
 */
#include "SettingsFixture.h"

#include "AppearanceSettingsTab.h"
#include "ColorPalette.h"
#include "SettingsWidgets.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

class TestAppearanceSettings : public QObject
{
    Q_OBJECT

private:
    // Selects the Appearance tab before handing it out, so every test acts on the tab as it is
    // when shown; reactions belong only to the shown tab.
    static AppearanceSettingsTab &shownTab(SettingsFixture &f)
    {
        f.view().selectTab(NubiSettingsView::Appearance);
        return *f.view().appearanceTab();
    }

    // Looks toggles up by accessible name; returns the first match or nullptr, and controlsWrite
    // reports the missing label through QVERIFY2.
    static NubiThemedToggle *toggleLabelled(AppearanceSettingsTab &tab, const QString &text)
    {
        for (NubiThemedToggle *toggle : tab.findChildren<NubiThemedToggle *>()) {
            if (toggle->accessibleName() == text)
                return toggle;
        }
        return nullptr;
    }

private slots:
    // Every control writes its key at once and drops the idle panel beside dialogs.
    void controlsWrite()
    {
        SettingsFixture f;
        AppearanceSettingsTab &tab = shownTab(f);

        // Emitting activated stands for a user's choice; a programmatic setCurrentIndex would not
        // emit activated, so the tab would not react.
        emit tab.schemePicker()->activated(tab.schemePicker()->findData(QStringLiteral("Dark")));
        QCOMPARE(f.model->store().object(QStringLiteral("preferredScheme")), QVariant(QStringLiteral("Dark")));
        QCOMPARE(f.recorder.schemes, QStringList{QStringLiteral("Dark")});
        // Choosing Dark applied that scheme once and dropped the idle panel once.
        QCOMPARE(f.recorder.panelDiscards, 1);

        tab.themePalette()->setColorIndex(5);
        // The palette's index is stored as a 64-bit integer.
        QCOMPARE(f.model->store().object(QStringLiteral("themeColorIndex")), QVariant(qint64(5)));
        QCOMPARE(f.recorder.panelDiscards, 2);

        // Each slider change is its own write and its own discard: two more discards bring the
        // count from 2 to 4, and both values are stored as doubles.
        tab.fontSizeSlider()->setValue(8);
        tab.treeGapSlider()->setValue(-2);
        QCOMPARE(f.model->store().object(QStringLiteral("fontSize")), QVariant(8.0));
        QCOMPARE(f.model->store().object(QStringLiteral("treeGap")), QVariant(-2.0));
        QCOMPARE(f.recorder.panelDiscards, 4);
        // The sliders stop at their ends.
        tab.fontSizeSlider()->setValue(9);
        // 9 is clamped to 8, so 8 is the font-size slider's top.
        QCOMPARE(tab.fontSizeSlider()->value(), 8);

        // Label and store key of each switch on the tab.
        const QList<std::pair<const char *, const char *>> toggles{
            {"Show indent guides", "showIndentGuides"},
            {"Show top-level nodes in bold", "boldTreeNodes"},
            {"Show custom folder icons", "showFolderIcon"},
            {"Show folder label color", "showFolderColor"},
            {"Folder icons inherit their group color", "foldersInheritColor"}};
        // Counted on from the sliders' discards, so each click must add exactly one more.
        int discards = f.recorder.panelDiscards;
        for (auto [text, key] : toggles) {
            NubiThemedToggle *toggle = toggleLabelled(tab, QString::fromLatin1(text));
            QVERIFY2(toggle, text);
            // The key's current value is read first, so the check holds whatever the defaults are:
            // one click must store its opposite.
            const bool before = f.model->boolValue(QString::fromLatin1(key));
            toggle->click();
            QCOMPARE(f.model->store().object(QString::fromLatin1(key)), QVariant(!before));
            QCOMPARE(f.recorder.panelDiscards, ++discards);
        }
    }

    // The truncation picker stores its choice as two switches.
    void truncation_data()
    {
        // choice is the picker item's data: 0 do not truncate, 1 in the middle, 2 at the end.
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("showTreeHScroll");
        QTest::addColumn<bool>("truncateFoldersAtEnd");
        // Middle stores both switches off, end turns on only truncateFoldersAtEnd, and no
        // truncation turns both on.
        QTest::newRow("In the middle") << 1 << false << false;
        QTest::newRow("At the end") << 2 << false << true;
        QTest::newRow("Do not truncate") << 0 << true << true;
    }

    void truncation()
    {
        QFETCH(int, choice);
        QFETCH(bool, showTreeHScroll);
        QFETCH(bool, truncateFoldersAtEnd);
        SettingsFixture f;
        AppearanceSettingsTab &tab = shownTab(f);
        QCOMPARE(tab.truncateFolders(), 2); // the default keys show "At the end"
        QComboBox *picker = tab.truncationPicker();
        // As with the scheme picker, activated stands for the user picking the item whose data is
        // the row's choice.
        emit picker->activated(picker->findData(choice));
        QCOMPARE(f.model->store().object(QStringLiteral("showTreeHScroll")), QVariant(showTreeHScroll));
        QCOMPARE(f.model->store().object(QStringLiteral("truncateFoldersAtEnd")), QVariant(truncateFoldersAtEnd));
        QCOMPARE(f.recorder.panelDiscards, 1);
        // Reading the two stored switches back gives the same choice, so the mapping goes both
        // ways.
        QCOMPARE(AppearanceSettingsTab::truncationChoice(showTreeHScroll, truncateFoldersAtEnd), choice);
    }

    // Stored values that cannot be shown are shown as the defaults and not written back, also
    // when the tab is shown again; showing the tab writes nothing at all.
    void damagedValues()
    {
        SettingsFixture f;
        UserDefaults &store = UserDefaults::standard();
        // 99 lies above the slider's top of 8, "wide" is not a number, -3 is not a palette index,
        // "Sepia" is not a scheme, and the two truncation switches form a pair the picker never
        // writes.
        store.set(QStringLiteral("fontSize"), 99.0);
        store.set(QStringLiteral("treeGap"), QStringLiteral("wide"));
        store.set(QStringLiteral("themeColorIndex"), qint64(-3));
        store.set(QStringLiteral("preferredScheme"), QStringLiteral("Sepia"));
        store.set(QStringLiteral("showTreeHScroll"), true);
        store.set(QStringLiteral("truncateFoldersAtEnd"), false);
        // The whole store before the tab is shown, to prove later that nothing was corrected in
        // it.
        const QVariantMap before = store.dictionary();

        AppearanceSettingsTab &tab = shownTab(f);
        // Shown, left and shown again, so the second showing is held to the same rule of writing
        // nothing.
        f.view().selectTab(NubiSettingsView::General);
        f.view().selectTab(NubiSettingsView::Appearance);
        // Fallbacks shown: 0 on both sliders, palette index 17, scheme None; the truncation picker
        // shows 0, as showTreeHScroll is on.
        QCOMPARE(tab.fontSizeSlider()->value(), 0);
        QCOMPARE(tab.treeGapSlider()->value(), 0);
        QCOMPARE(tab.themePalette()->colorIndex(), 17);
        QCOMPARE(tab.schemePicker()->currentData().toString(), QStringLiteral("None"));
        QCOMPARE(tab.truncationPicker()->currentData().toInt(), 0);
        QVariantMap after = store.dictionary();
        // Switching tabs stores the selected tab under this key; it is the one write expected, so
        // it is left out of the comparison.
        after.remove(QStringLiteral("settingsSelectedTab"));
        QCOMPARE(after, before);
        // With nothing written, no discard happened either.
        QCOMPARE(f.recorder.panelDiscards, 0);

        // A value from elsewhere that a slider cannot show exactly is shown rounded, not rewritten.
        store.set(QStringLiteral("fontSize"), 2.5);
        // A write made straight to the store reaches the shown slider: 2.5 appears as 3, while the
        // store keeps 2.5.
        QCOMPARE(tab.fontSizeSlider()->value(), 3);
        QCOMPARE(store.object(QStringLiteral("fontSize")), QVariant(2.5));
    }

    // With the theme colour the sliders and switches are tinted; with the accent colour they
    // follow the desktop.
    void themeTint()
    {
        SettingsFixture f;
        AppearanceSettingsTab &tab = shownTab(f);
        NubiThemedToggle *toggle = toggleLabelled(tab, QStringLiteral("Show indent guides"));
        // The desktop's highlight colour, which the switches use while no theme colour is chosen.
        const QColor accent = tab.palette().color(QPalette::Active, QPalette::Highlight);
        QCOMPARE(toggle->onColor(), accent);
        // Choosing palette colour 5 through the model retints the switch away from the accent.
        f.model->setValue(QStringLiteral("themeColorIndex"), 5);
        QVERIFY(toggle->onColor() != accent);
        // The font-size slider's highlight follows the same tint as the switch.
        QCOMPARE(tab.fontSizeSlider()->palette().color(QPalette::Highlight), toggle->onColor());
        // The palette control follows a change made through the model, not only through itself.
        QCOMPARE(tab.themePalette()->colorIndex(), 5);
    }

    // Reactions belong to the shown tab.
    void noReactionsWhileHidden()
    {
        SettingsFixture f;
        shownTab(f);
        f.view().selectTab(NubiSettingsView::General);
        // Made through the model while General is shown: no scheme is applied and the panel is not
        // dropped.
        f.model->setValue(QStringLiteral("preferredScheme"), QStringLiteral("Light"));
        f.model->setValue(QStringLiteral("fontSize"), 3.0);
        QCOMPARE(f.recorder.panelDiscards, 0);
        QVERIFY(f.recorder.schemes.isEmpty());
        // The slider already reads 3, so only the side effects wait for the tab to be shown, not
        // the value.
        QCOMPARE(f.view().appearanceTab()->fontSizeSlider()->value(), 3);
    }
};

QTEST_MAIN(TestAppearanceSettings)
#include "tst_appearancesettings.moc"
