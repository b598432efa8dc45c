// Every text the program shows names this desktop's things, never another platform's: the
// settings window's tabs, the tray's menu, the tree's menu and the first-sync question as they
// are built, and every translatable text of the sources (the messages and notices that only an
// error shows).
#include "CompanionAppDelegate.h"
#include "FileItem.h"
#include "InstanceLock.h"
#include "MessageBoxSyncPrompt.h"
#include "RecordingCompanion.h"
#include "RecordingFolderOpener.h"
#include "RecordingStartupServices.h"
#include "SettingsFixture.h"
#include "TreeContextMenu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The words of another platform: its file manager, its cloud, its computers, its own desktop.
const QRegularExpression &foreignWords()
{
    // The \b on each side matches a listed word only as a whole word. "Macro", "Dockerfile" and
    // "machine" are not found, as the last data row checks. The function-local static is compiled
    // once, on first use, and then shared by every test.
    static const QRegularExpression words(QStringLiteral("\\b(Finder|iCloud|Mac|macOS|OS X|Dock)\\b"));
    return words;
}

// Empty texts are dropped, so a widget without a tooltip or accessible name adds no blank entries
// to the collected list.
void addText(QStringList &texts, const QString &text)
{
    if (!text.isEmpty())
        texts.append(text);
}

// Collects each action's text and tooltip. It recurses into an action's submenu, so entries nested
// in submenus at any depth are checked too.
void addActions(QStringList &texts, const QList<QAction *> &actions)
{
    for (const QAction *action : actions) {
        addText(texts, action->text());
        addText(texts, action->toolTip());
        // A submenu's entries are not among the parent menu's actions, so they can only be reached
        // through the submenu itself.
        if (action->menu())
            addActions(texts, action->menu()->actions());
    }
}

// What a widget and everything inside it shows or tells the accessibility tools.
QStringList textsOf(QWidget *root)
{
    QStringList texts;
    // findChildren searches recursively by default, so every descendant is visited. It leaves out
    // the object it is called on, so the root is prepended here and its window title is read as
    // well.
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        addText(texts, widget->windowTitle());
        addText(texts, widget->toolTip());
        addText(texts, widget->accessibleName());
        addText(texts, widget->accessibleDescription());
        // These are separate ifs, not else-ifs, so a widget that derives from several of the
        // checked classes contributes the texts of each of them.
        if (auto *label = qobject_cast<QLabel *>(widget))
            addText(texts, label->text());
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            addText(texts, button->text());
        if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            addText(texts, line->text());
            addText(texts, line->placeholderText());
        }
        if (auto *group = qobject_cast<QGroupBox *>(widget))
            addText(texts, group->title());
        // Every item of a combo box is read, not only the current one, because the other choices
        // appear once the list opens.
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                addText(texts, combo->itemText(i));
        }
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            addText(texts, box->text());
            addText(texts, box->informativeText());
        }
        // Actions added to a widget are not child widgets, so findChildren does not reach them and
        // they are collected here.
        addActions(texts, widget->actions());
    }
    return texts;
}

// Keeps each offending text whole, in order and with duplicates. A failing QCOMPARE against an
// empty list then prints exactly which texts matched.
QStringList foreign(const QStringList &texts)
{
    QStringList found;
    for (const QString &text : texts) {
        if (foreignWords().match(text).hasMatch())
            found.append(text);
    }
    return found;
}

} // namespace

class LinuxWordsTest : public QObject
{
    Q_OBJECT

private slots:
    // The check itself finds what it is there to find, and passes what it should.
    void wordsAreFound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        // The first three rows must match and the fourth must not. The fifth row checks the word
        // boundaries: words that only begin with a listed word must pass.
        QTest::newRow("finder") << "Open in Finder" << true;
        QTest::newRow("icloud") << "Sync Settings with iCloud" << true;
        QTest::newRow("mac") << "uploading from this Mac." << true;
        QTest::newRow("file manager") << "Open in File Manager" << false;
        QTest::newRow("inside a word") << "Macro, Dockerfile, machine" << false;
    }

    void wordsAreFound()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(foreignWords().match(text).hasMatch(), found);
    }

    void settingsWindowTabs()
    {
        SettingsFixture f;
        NubiSettingsView &view = f.view();
        view.show();
        QStringList texts;
        // Texts from all four pages accumulate in one list, so a foreign word on any page fails
        // the test.
        for (const int tab : {int(NubiSettingsView::General), int(NubiSettingsView::Appearance),
                              int(NubiSettingsView::FolderTree), int(NubiSettingsView::Acknowledgments)}) {
            view.selectTab(tab);
            // Processing events after each selection lets the view lay out and fill the new page
            // before its widgets are read.
            QCoreApplication::processEvents();
            texts += textsOf(&view);
        }
        // These expected texts prove the walk reached the pages' contents. An empty list would
        // pass the foreign check without checking anything.
        QVERIFY(texts.contains(QStringLiteral("Sync Settings through a Synced Folder")));
        QVERIFY(texts.contains(QStringLiteral("Cloud Drive folder")));
        QCOMPARE(foreign(texts), QStringList());
    }

    void trayMenu()
    {
        QTemporaryDir dir;
        TestEnvironment env;
        QStringList calls;
        RecordingStartupServices services(calls);
        RecordingCompanion companion(calls);
        CompanionAppDelegate::Configuration configuration;
        // The lock and reports paths point into the temporary directory, so the files they name go
        // away with it when the test ends.
        configuration.lockPath = dir.filePath(InstanceLock::fileName());
        configuration.reportsDirectory = dir.filePath(QStringLiteral("reports"));
        configuration.appcastUrl = QUrl(QStringLiteral("https://updates.example.org/appcast.xml"));
        configuration.siteUrl = QStringLiteral("https://example.org/");
        configuration.forumUrl = QStringLiteral("https://forum.example.org/r/nubi");
        CompanionAppDelegate delegate(configuration, services, companion);
        QStringList texts;
        // The delegate must start before its status menu is built. If the start fails, the test
        // stops here.
        QVERIFY(delegate.startCompanionApp());
        // Both menus: without the accessibility permission and with it.
        for (const bool trusted : {false, true}) {
            companion.trusted = trusted;
            // The menu is rebuilt in place for each permission state, and the texts of both builds
            // are appended. Entries that appear in only one state are therefore checked too.
            delegate.buildStatusMenu(delegate.statusMenu());
            addActions(texts, delegate.statusMenu()->actions());
        }
        QVERIFY(texts.contains(QStringLiteral("Allow Accessibility Access…")));
        QVERIFY(texts.contains(QStringLiteral("Quit Trovel Nubi")));
        QCOMPARE(foreign(texts), QStringList());
    }

    void treeMenu()
    {
        TestEnvironment env;
        RecordingFolderOpener opener;
        // A recording opener is made current while the menu is built and cleared at the end, so no
        // pointer to this local object stays installed.
        FolderOpener::setCurrent(&opener);
        DirItemInit init;
        init.path = env.home();
        init.prefix = QStringLiteral("home:");
        const DirItemPtr folder = DirItem::make(init);
        // Marking the folder a volume and external makes the menu include the entries for such
        // folders, so their texts are checked as well.
        folder->isVolume = true;
        folder->isExternal = true; // with Eject too
        // The unique_ptr owns the returned menu and deletes it when the test returns.
        std::unique_ptr<QMenu> menu(TreeContextMenu::createMenu({folder, nullptr, 1}, {}));
        QVERIFY(menu);
        QStringList texts;
        addActions(texts, menu->actions());
        QVERIFY(texts.contains(QStringLiteral("Open in File Manager")));
        QCOMPARE(foreign(texts), QStringList());
        FolderOpener::setCurrent(nullptr);
    }

    void firstSyncQuestion()
    {
        QStringList texts;
        // A zero-delay timer fires once the prompt's modal loop is running, which is while the box
        // is shown. It reads the visible box's texts, then rejects it to end the loop.
        QTimer::singleShot(0, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible()) {
                    texts = textsOf(box);
                    box->reject();
                }
            }
        });
        MessageBoxSyncPrompt prompt;
        // The rejection from the timer is what makes the prompt answer Cancel here.
        QCOMPARE(prompt.askFirstSyncDirection(), SyncDirectionPrompt::Choice::Cancel);
        QVERIFY(texts.contains(QStringLiteral("Pull from Synced Folder")));
        QCOMPARE(foreign(texts), QStringList());
    }

    // Every text the sources give the translation tools: what tr(), translate(), localized() and
    // the no-op markers are called with, the notices and messages of failures among them.
    void translatableTexts()
    {
        // Group 1 captures the first string literal passed to tr, localized or QT_TR_NOOP, or the
        // second one passed to translate or QT_TRANSLATE_NOOP, skipping the context. Escaped
        // characters inside the literal are allowed. Example: translate("Ctx", "Open") skips "Ctx"
        // and captures Open. Only one literal is captured, so a text split over adjacent literals
        // is checked by its first piece alone.
        static const QRegularExpression call(
            QStringLiteral("\\b(?:tr|localized|QT_TR_NOOP|(?:translate|QT_TRANSLATE_NOOP)\\s*\\(\\s*\"[^\"]*\"\\s*,)"
                           "\\s*\\(?\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
        QStringList texts;
        int files = 0;
        // The walk covers every .cpp and .h file under src, subdirectories included.
        QDirIterator it(QStringLiteral(TROVEL_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            const QString source = QString::fromUtf8(file.readAll());
            for (auto matches = call.globalMatch(source); matches.hasNext();)
                texts.append(matches.next().captured(1));
        }
        // Requiring more than 100 files guards against a wrong source path. Such a path would
        // yield no texts, and the foreign check would then pass.
        QVERIFY(files > 100);
        // A known text must be among the captures, showing the expression still matches the calls
        // as they are written.
        QVERIFY2(texts.contains(QStringLiteral("Open Terminal at Folder")), "the texts were not found");
        QCOMPARE(foreign(texts), QStringList());
    }
};

QTEST_MAIN(LinuxWordsTest)
#include "tst_linuxwords.moc"
