#include "DialogRecognition.h"
#include "DialogTrees.h"
#include "PathLiveness.h"
#include "ScriptedAccessibility.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const pid_t kPid = 555;

// `levels` nested groups with `leaf` at the bottom: leaf sits `levels` levels below the
// element the chain is added to.
AXNode nested(int levels, const AXNode &leaf)
{
    AXNode node = leaf;
    for (int i = 1; i < levels; ++i)
        node = AXNode(AXRole::Group).child(node);
    return node;
}

// `count` plain elements side by side, for spending a walk's budget.
QList<AXNode> filler(int count)
{
    QList<AXNode> nodes;
    for (int i = 0; i < count; ++i)
        nodes << AXNode(AXRole::StaticText);
    return nodes;
}

AXNode buttons()
{
    return AXNode(AXRole::Group)
        .children(
            {AXNode(AXRole::Button).title("Cancel").isCancel(), AXNode(AXRole::Button).title("Open").isDefault()});
}

} // namespace

class DialogRecognitionTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        ax = std::make_unique<ScriptedAccessibility>();
        QVERIFY(dir.isValid());
    }

    void cleanup() { m_env.reset(); }

    void recognisesDialogs_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("expected");
        // The shapes are built in the test; the rows name them.
        QTest::newRow("identified window without anything") << 0 << true;
        QTest::newRow("identified save panel of any role") << 1 << true;
        QTest::newRow("sheet with buttons, pop-up and outline") << 2 << true;
        QTest::newRow("same sheet without pop-up") << 3 << false;
        QTest::newRow("same sheet without cancel button") << 4 << false;
        QTest::newRow("group with everything") << 5 << false;
        QTest::newRow("unreadable role") << 6 << false;
        QTest::newRow("pop-up 10 levels down") << 7 << true;
        QTest::newRow("pop-up 11 levels down") << 8 << false;
        QTest::newRow("pop-up as element 600") << 9 << true;
        QTest::newRow("pop-up as element 601") << 10 << false;
        QTest::newRow("list below an element whose role cannot be read") << 11 << true;
        QTest::newRow("default button that is no element") << 12 << false;
        QTest::newRow("GTK chooser named by the backend") << 13 << true;
        QTest::newRow("GTK chooser left unnamed: its contents tell") << 14 << true;
        QTest::newRow("Qt file dialog") << 15 << true;
    }

    void recognisesDialogs()
    {
        QFETCH(int, shape);
        QFETCH(bool, expected);
        const AXNode popUp = AXNode(AXRole::PopUpButton).value("Documents");
        const AXNode outline = AXNode(AXRole::Outline);
        AXNode node(AXRole::Window);
        switch (shape) {
        case 0: node = AXNode(AXRole::Window).id("open-panel"); break;
        case 1: node = AXNode(AXRole::Group).id("save-panel"); break;
        case 2:
            node = AXNode(AXRole::Sheet).children({popUp, AXNode(AXRole::ScrollArea).child(outline), buttons()});
            break;
        case 3: node = AXNode(AXRole::Sheet).children({AXNode(AXRole::ScrollArea).child(outline), buttons()}); break;
        case 4: node = AXNode(AXRole::Sheet).children({popUp, outline, AXNode(AXRole::Button).isDefault()}); break;
        case 5: node = AXNode(AXRole::Group).children({popUp, outline, buttons()}); break;
        case 6:
            node = AXNode(AXRole::Window)
                       .error(AXAttribute::Role, AXError::CannotComplete)
                       .children({popUp, outline, buttons()});
            break;
        case 7: node = AXNode(AXRole::Window).children({nested(10, popUp), outline, buttons()}); break;
        case 8: node = AXNode(AXRole::Window).children({nested(11, popUp), outline, buttons()}); break;
        case 9: // window, outline, buttons group + 2 buttons = 5 elements, then 594 fillers
        case 10:
            node = AXNode(AXRole::Window)
                       .children({outline, buttons()})
                       .children(filler(shape == 9 ? 594 : 595))
                       .child(popUp);
            break;
        case 11:
            node = AXNode(AXRole::Window)
                       .children({popUp,
                                  AXNode(AXRole::Group)
                                      .error(AXAttribute::Role, AXError::CannotComplete)
                                      .child(AXNode(AXRole::List)),
                                  buttons()});
            break;
        case 12:
            node = AXNode(AXRole::Window)
                       .attribute(AXAttribute::DefaultButton, "OK")
                       .children({popUp, outline, AXNode(AXRole::Button).isCancel()});
            break;
        case 13: node = gtkFileChooser({false, dir.path(), {"a.txt"}, true}); break;
        case 14: node = gtkFileChooser({false, dir.path(), {"a.txt"}, false}); break;
        case 15: node = qtFileDialog(dir.path(), {"alpha", "file1.txt"}); break;
        }
        const AXElement element = ax->addWindow(kPid, node);
        ax->resetRequestCount();
        QCOMPARE(isOpenSaveDialog(element), expected);
        // However big the tree, the walk reads the role of at most 600 elements.
        QVERIFY(ax->requestCount(AXAttribute::Role) <= 601);
    }

    void recognitionReadsCheapAttributesFirstAndStopsEarly()
    {
        // A plain document window: no buttons, so no walk at all.
        const AXElement document =
            ax->addWindow(kPid, AXNode(AXRole::Window).children(filler(50)).child(AXNode(AXRole::PopUpButton)));
        ax->resetRequestCount();
        QVERIFY(!isOpenSaveDialog(document));
        QCOMPARE(ax->requestCount(), 3); // identifier, role, default button
        QCOMPARE(ax->requestCount(AXAttribute::Children), 0);

        // Once a pop-up and a list were seen, nothing more is read.
        const AXElement dialog =
            ax->addWindow(kPid,
                          AXNode(AXRole::Window)
                              .children({AXNode(AXRole::PopUpButton), AXNode(AXRole::List), buttons()})
                              .children(filler(400)));
        ax->resetRequestCount();
        QVERIFY(isOpenSaveDialog(dialog));
        QCOMPARE(ax->requestCount(AXAttribute::Role), 4); // the window's own check, the window, the pop-up, the list

        // A file list of many rows before the pop-up: its rows are not walked.
        const AXElement listFirst = ax->addWindow(
            kPid,
            AXNode(AXRole::Window)
                .children({AXNode(AXRole::Table).children(filler(2000)), AXNode(AXRole::PopUpButton), buttons()}));
        ax->resetRequestCount();
        QVERIFY(isOpenSaveDialog(listFirst));
        QCOMPARE(ax->requestCount(AXAttribute::Role), 4); // the window's own check, the window, the table, the pop-up
    }

    void recognisesSavePanels_data()
    {
        QTest::addColumn<int>("depth"); // of the name field below the dialog; 0: none
        QTest::addColumn<bool>("expected");
        QTest::newRow("six levels down") << 6 << true;
        QTest::newRow("eight levels down") << 8 << true;
        QTest::newRow("nine levels down") << 9 << false;
        QTest::newRow("no name field") << 0 << false;
    }

    void recognisesSavePanels()
    {
        QFETCH(int, depth);
        QFETCH(bool, expected);
        AXNode sheet = AXNode(AXRole::Sheet).child(buttons());
        if (depth > 0)
            sheet.child(nested(depth, AXNode(AXRole::TextField).id("saveAsNameTextField")));
        QCOMPARE(isSavePanel(ax->addWindow(kPid, sheet)), expected);
    }

    void savePanelShapes()
    {
        QVERIFY(isSavePanel(ax->addWindow(kPid, AXNode(AXRole::Window).id("save-panel"))));
        QVERIFY(!isSavePanel(ax->addWindow(kPid, AXNode(AXRole::Window).id("open-panel"))));
        // The field itself may be the element asked about.
        QVERIFY(isSavePanel(ax->addWindow(kPid, AXNode(AXRole::TextField).id("saveAsNameTextField"))));
        // A name field met only after 300 elements is not seen.
        QVERIFY(!isSavePanel(ax->addWindow(
            kPid,
            AXNode(AXRole::Sheet).children(filler(299)).child(AXNode(AXRole::TextField).id("saveAsNameTextField")))));
        QVERIFY(isSavePanel(ax->addWindow(
            kPid,
            AXNode(AXRole::Sheet).children(filler(298)).child(AXNode(AXRole::TextField).id("saveAsNameTextField")))));
        // GTK choosers as the backend presents them, identified or not.
        QVERIFY(isSavePanel(ax->addWindow(kPid, gtkFileChooser({true, dir.path(), {}, true}))));
        QVERIFY(isSavePanel(ax->addWindow(kPid, gtkFileChooser({true, dir.path(), {}, false}))));
        QVERIFY(!isSavePanel(ax->addWindow(kPid, gtkFileChooser({false, dir.path(), {}, false}))));
    }

    void documentAttributeWinsWhenItNamesAFolder()
    {
        const QString docs = makeDir("Docs");
        const QString other = makeDir("Other");
        const QString spaced = makeDir(QString::fromUtf8("Mit Leer zeichen/Dokümente"));
        QFile file(docs + "/report.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QList<QUrl> items{QUrl::fromLocalFile(other + "/x.txt")};

        struct Row
        {
            QString document;
            QString expected;
        };
        const QList<Row> rows{
            {QUrl::fromLocalFile(docs).toString(), docs},
            {QUrl::fromLocalFile(docs).toString() + "/", docs + "/"}, // taken as parsed
            {"file://" + spaced, spaced},                             // the readable form
            {QUrl::fromLocalFile(docs + "/report.txt").toString(), other},
            {QUrl::fromLocalFile(dir.path() + "/missing").toString(), other},
            {"https://example.org/", other},
            {"file://[broken", other},
            {docs, other}, // a bare path is no URL
        };
        for (const Row &row : rows) {
            const AXElement dialog = ax->addWindow(kPid, listingDialog("Docs", items).document(row.document));
            const std::optional<QUrl> folder = dialogCurrentFolder(dialog, std::nullopt);
            QVERIFY2(folder, qPrintable(row.document));
            QCOMPARE(folder->toLocalFile(), row.expected);
        }
    }

    void folderFromPopUpAndListedItems_data()
    {
        QTest::addColumn<QString>("popUp");           // "" : no pop-up
        QTest::addColumn<QStringList>("itemParents"); // relative to the fixture, one item each
        QTest::addColumn<QString>("previous");        // "" : none
        QTest::addColumn<QString>("expected");        // "" : absent

        QTest::newRow("items without pop-up") << "" << QStringList{"Docs", "Docs"} << ""
                                              << "Docs";
        QTest::newRow("two parents without pop-up") << "" << QStringList{"Docs", "Other"} << ""
                                                    << "";
        QTest::newRow("pop-up names the parent") << "Docs" << QStringList{"Docs"} << ""
                                                 << "Docs";
        QTest::newRow("column browser: deepest named parent")
            << "Docs" << QStringList{"Docs", "Docs/Sub", "Docs/Sub/Docs", "Other"} << ""
            << "Docs/Sub/Docs";
        QTest::newRow("several parents, none named") << "Pics" << QStringList{"Docs", "Other"} << ""
                                                     << "";
        QTest::newRow("empty folder: only child of the previous folder") << "Sub" << QStringList{} << "Docs"
                                                                         << "Docs/Sub";
        QTest::newRow("empty folder: previous folder has no such child") << "Nope" << QStringList{} << "Docs"
                                                                         << "";
        QTest::newRow("empty folder, no previous folder") << "Sub" << QStringList{} << ""
                                                          << "";
        QTest::newRow("moved into a subfolder of the listed one") << "Sub" << QStringList{"Docs"} << ""
                                                                  << "Docs/Sub";
        QTest::newRow("listed folder first, then the previous one") << "Sub" << QStringList{"Docs"} << "Other"
                                                                    << "Docs/Sub";
        QTest::newRow("name differs and no child: still the parent") << "Elsewhere" << QStringList{"Docs"} << "Other"
                                                                     << "Docs";
        QTest::newRow("a file named like the pop-up is no folder") << "notes" << QStringList{} << "Other"
                                                                   << "";
        QTest::newRow("hidden folders are found") << ".cache" << QStringList{} << "Other"
                                                  << "Other/.cache";
    }

    void folderFromPopUpAndListedItems()
    {
        QFETCH(QString, popUp);
        QFETCH(QStringList, itemParents);
        QFETCH(QString, previous);
        QFETCH(QString, expected);
        for (const char *d : {"Docs", "Docs/Sub", "Docs/Sub/Docs", "Other", "Other/Sub", "Other/.cache"})
            makeDir(d);
        QFile notes(dir.path() + "/Other/notes");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();

        QList<QUrl> items;
        int n = 0;
        for (const QString &parent : itemParents)
            items << QUrl::fromLocalFile(dir.path() + "/" + parent + QStringLiteral("/item%1.txt").arg(n++));
        const AXElement dialog = ax->addWindow(kPid, listingDialog(popUp, items));
        std::optional<QUrl> previousUrl;
        if (!previous.isEmpty())
            previousUrl = QUrl::fromLocalFile(dir.path() + "/" + previous);

        const std::optional<QUrl> folder = dialogCurrentFolder(dialog, previousUrl);
        if (expected.isEmpty()) {
            QVERIFY2(!folder, qPrintable(folder.value_or(QUrl()).toString()));
        } else {
            QVERIFY(folder);
            QCOMPARE(*folder, QUrl::fromLocalFile(dir.path() + "/" + expected));
        }
    }

    void foldersWhoseNamesCannotBeSpelledAreNotGuessed()
    {
        // Names that are not valid UTF-8 are shown with a replacement character; such a
        // folder has no path the companion could hand on, so the pop-up's name never leads
        // to it, neither when two folders look alike nor when one does.
        const QByteArray base = QFile::encodeName(dir.path());
        QCOMPARE(::mkdir((base + "/a\xff").constData(), 0700), 0);
        QCOMPARE(::mkdir((base + "/a\xfe").constData(), 0700), 0);
        QCOMPARE(::mkdir((base + "/b\xff").constData(), 0700), 0);
        const QUrl previous = QUrl::fromLocalFile(dir.path());
        for (const QString &shown : {QStringLiteral("a\uFFFD"), QStringLiteral("b\uFFFD")}) {
            bool undecoded = false;
            QCOMPARE(dialogCurrentFolder(ax->addWindow(kPid, listingDialog(shown, {})), previous, &undecoded),
                     std::nullopt);
            QVERIFY(undecoded);
        }

        // A dialog that names its folder with U+FFFD where the name was not UTF-8, beside a
        // folder whose name holds U+FFFD itself and looks the same: neither that folder nor the
        // one holding the listed items is taken for it, and the reason is told.
        QCOMPARE(::mkdir((base + "/bad\xff\xfename").constData(), 0700), 0);
        const QString lookAlike = makeDir(QStringLiteral("bad\uFFFD\uFFFDname"));
        const QString other = makeDir(QStringLiteral("other"));
        const QList<QUrl> items{QUrl::fromLocalFile(other + QStringLiteral("/x.txt"))};
        for (const std::optional<QUrl> &hint : {std::optional<QUrl>(), std::optional<QUrl>(previous)}) {
            bool undecoded = false;
            const AXElement dialog = ax->addWindow(kPid,
                                                   listingDialog(QStringLiteral("bad\uFFFD\uFFFDname"), items)
                                                       .document(QUrl::fromLocalFile(lookAlike).toString()));
            QCOMPARE(dialogCurrentFolder(dialog, hint, &undecoded), std::nullopt);
            QVERIFY(undecoded);
        }
        // The folder read right tells no such reason.
        bool undecoded = true;
        const AXElement plain = ax->addWindow(
            kPid, listingDialog(QStringLiteral("other"), items).document(QUrl::fromLocalFile(other).toString()));
        QCOMPARE(dialogCurrentFolder(plain, std::nullopt, &undecoded), std::optional<QUrl>(QUrl::fromLocalFile(other)));
        QVERIFY(!undecoded);
    }

    void sidebarListsAreIgnored_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("counted");
        QTest::newRow("outline named sidebar") << AXRole::Outline << "sidebar"
                                               << "" << false;
        QTest::newRow("list described as SideBar") << AXRole::List << ""
                                                   << "Places SideBar" << false;
        QTest::newRow("identifier and description joined") << AXRole::List << "side"
                                                           << "bar" << true;
        QTest::newRow("plain outline") << AXRole::Outline << "files"
                                       << "" << true;
        QTest::newRow("table named sidebar still counts") << AXRole::Table << "sidebar"
                                                          << "" << true;
    }

    void sidebarListsAreIgnored()
    {
        QFETCH(QString, role);
        QFETCH(QString, identifier);
        QFETCH(QString, description);
        QFETCH(bool, counted);
        const QString docs = makeDir("Docs");
        const QString home = makeDir("Home");
        // The sidebar lists a favourite from another folder; the file list shows Docs.
        AXNode list = AXNode(role).children(
            {AXNode(AXRole::Row).child(AXNode(AXRole::Cell).url(QUrl::fromLocalFile(home + "/Fav")))});
        if (!identifier.isEmpty())
            list.id(identifier);
        if (!description.isEmpty())
            list.description(description);
        const AXElement dialog = ax->addWindow(
            kPid,
            listingDialog("", {QUrl::fromLocalFile(docs + "/a.txt")}).child(AXNode(AXRole::ScrollArea).child(list)));
        const std::optional<QUrl> folder = dialogCurrentFolder(dialog, std::nullopt);
        // Counted, the sidebar adds a second parent and, without a pop-up name, nothing is known.
        if (counted)
            QCOMPARE(folder, std::nullopt);
        else
            QCOMPARE(folder, QUrl::fromLocalFile(docs));
    }

    void popUpNameComesFromValueTitleOrTheNextPopUp()
    {
        for (const char *d : {"Docs", "Docs/Sub", "Docs/Sub/Docs", "Docs/Other", "Docs/Other/Docs"})
            makeDir(d);
        // Two parents named "Docs": only the pop-up's name picks the deeper one.
        auto items = [&](const QString &deep) {
            return QList<QUrl>{QUrl::fromLocalFile(dir.path() + "/Docs/a"),
                               QUrl::fromLocalFile(dir.path() + "/Docs/" + deep + "/Docs/b")};
        };
        auto folderOf = [&](const AXNode &popUps, const QString &deep) {
            AXNode dialog = listingDialog("", items(deep));
            dialog.child(popUps);
            return dialogCurrentFolder(ax->addWindow(kPid, dialog), std::nullopt);
        };
        const QUrl deepSub = QUrl::fromLocalFile(dir.path() + "/Docs/Sub/Docs");
        QCOMPARE(folderOf(AXNode(AXRole::PopUpButton).title("Docs"), "Sub"), deepSub);
        QCOMPARE(folderOf(AXNode(AXRole::PopUpButton).value("Docs").title("Other"), "Sub"), deepSub);
        // A value that is not text falls back to the title.
        QCOMPARE(folderOf(AXNode(AXRole::PopUpButton).value(3).title("Docs"), "Sub"), deepSub);
        // A pop-up without a name is passed over; the next one names the folder.
        QCOMPARE(folderOf(AXNode(AXRole::Group)
                              .children({AXNode(AXRole::PopUpButton), AXNode(AXRole::PopUpButton).value("Docs")}),
                          "Other"),
                 QUrl::fromLocalFile(dir.path() + "/Docs/Other/Docs"));
        // The name of a pop-up's own menu items is not read: the walk does not descend into it.
        QCOMPARE(folderOf(AXNode(AXRole::PopUpButton).child(AXNode(AXRole::PopUpButton).value("Docs")), "Sub"),
                 std::nullopt);
    }

    void popUpBeyondTheBudgetIsNotSeen()
    {
        const QString docs = makeDir("Docs");
        makeDir("Docs/Sub");
        // Listed items say Docs; a pop-up saying "Sub" would move the answer to Docs/Sub.
        auto dialogWithPopUpAfter = [&](int fillers) {
            AXNode dialog = listingDialog("", {QUrl::fromLocalFile(docs + "/a.txt")});
            // listingDialog: window, scroll area, outline, row, cell, two buttons = 7 elements.
            dialog.children(filler(fillers)).child(AXNode(AXRole::PopUpButton).value("Sub"));
            return ax->addWindow(kPid, dialog);
        };
        QCOMPARE(dialogCurrentFolder(dialogWithPopUpAfter(592), std::nullopt), QUrl::fromLocalFile(docs + "/Sub"));
        QCOMPARE(dialogCurrentFolder(dialogWithPopUpAfter(593), std::nullopt), QUrl::fromLocalFile(docs));
    }

    void listedItemsWalkIsBounded()
    {
        // The bounds of depth and count are what is tested: the walk's time limit, on a clock
        // that stands still, never ends it (a slow or busy machine would).
        VirtualClockScope clock;
        const QString docs = makeDir("Docs");
        // Items deeper than 16 levels or beyond 2500 elements are not read.
        AXNode deep =
            AXNode(AXRole::Window).child(nested(17, AXNode(AXRole::Cell).url(QUrl::fromLocalFile(docs + "/deep.txt"))));
        QCOMPARE(folderOfListedItems(ax->addWindow(kPid, deep), std::nullopt), std::nullopt);
        AXNode shallow =
            AXNode(AXRole::Window).child(nested(16, AXNode(AXRole::Cell).url(QUrl::fromLocalFile(docs + "/ok.txt"))));
        QCOMPARE(folderOfListedItems(ax->addWindow(kPid, shallow), std::nullopt), QUrl::fromLocalFile(docs));

        QList<AXNode> many;
        for (int i = 0; i < 3000; ++i)
            many << AXNode(AXRole::Cell).url(QUrl::fromLocalFile(docs + QStringLiteral("/f%1").arg(i)));
        const AXElement big = ax->addWindow(kPid, AXNode(AXRole::Window).children(filler(2499)).children(many));
        ax->resetRequestCount();
        QCOMPARE(folderOfListedItems(big, std::nullopt), std::nullopt);
        QCOMPARE(ax->requestCount(AXAttribute::Role), 2500);
        // Each visited element costs its role, its URL and its child list: nothing beyond.
        QCOMPARE(ax->requestCount(), 3 * 2500);
    }

    void readsTheFolderOfRealDialogShapes_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("GTK open") << 0;
        QTest::newRow("GTK save") << 1;
        QTest::newRow("Qt open") << 2;
    }

    void readsTheFolderOfRealDialogShapes()
    {
        QFETCH(int, shape);
        const QString folder = makeDir(QStringLiteral("with space/Ünïcødé ☂"));
        const QStringList files{"a.txt", "b.txt", "sub1"};
        AXNode node = shape == 2 ? qtFileDialog(folder, files) : gtkFileChooser({shape == 1, folder, files, true});
        const AXElement dialog = ax->addWindow(kPid, node);
        QVERIFY(isOpenSaveDialog(dialog));
        QCOMPARE(isSavePanel(dialog), shape == 1);
        ax->resetRequestCount();
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt), QUrl::fromLocalFile(folder));
        QCOMPARE(ax->requestCount(), 1); // the document attribute settles it

        // Without the document attribute nothing on these dialogs names a folder: their
        // rows carry no URLs and the pop-ups show a full path or a file filter. A chooser the
        // backend recognised (it names the form) shows none, which is known without a walk.
        const AXElement bare = ax->addWindow(kPid,
                                             shape == 2 ? qtFileDialog(folder, files, false)
                                                        : gtkFileChooser({shape == 1, QString(), files, true}));
        ax->resetRequestCount();
        QCOMPARE(dialogCurrentFolder(bare, QUrl::fromLocalFile(folder)), std::nullopt);
        if (shape != 2)
            QCOMPARE(ax->requestCount(), 2);
    }

    void goneDialogsGiveNoFolder()
    {
        const QString docs = makeDir("Docs");
        const AXElement dialog = ax->addWindow(
            kPid,
            listingDialog("Docs", {QUrl::fromLocalFile(docs + "/a")}).document(QUrl::fromLocalFile(docs).toString()));
        QVERIFY(isOpenSaveDialog(dialog));
        ax->destroy(dialog);
        QVERIFY(!isOpenSaveDialog(dialog));
        QVERIFY(!isSavePanel(dialog));
        QCOMPARE(dialogCurrentFolder(dialog, QUrl::fromLocalFile(docs)), std::nullopt);
        QCOMPARE(dialogCandidates(dialog), QList<AXElement>{dialog});
    }

    void foldersOnSilentVolumesAreNotWaitedFor()
    {
        QStringList probed;
        bool answers = false;
        m_env->volumeChecks().scriptRoots([&](const QString &root, double) {
            probed << root;
            return answers;
        });
        const QString shown = QStringLiteral("/mnt/share/Docs");
        const AXElement dialog =
            ax->addWindow(kPid, listingDialog("Sub", {}).document(QUrl::fromLocalFile(shown).toString()));
        QCOMPARE(dialogCurrentFolder(dialog, QUrl::fromLocalFile(shown)), std::nullopt);
        QCOMPARE(probed, QStringList{"/mnt/share"});
        // The silent volume is remembered: the next read does not wait for it again.
        answers = true;
        QCOMPARE(dialogCurrentFolder(dialog, QUrl::fromLocalFile(shown)), std::nullopt);
        QCOMPARE(probed.size(), 1);
    }

    void candidatesAreTheWindowThenItsSheets()
    {
        const AXElement window = ax->addWindow(
            kPid,
            AXNode(AXRole::Window)
                .children({
                    AXNode(AXRole::Sheet).tag("first"),
                    AXNode(AXRole::Group).child(AXNode(AXRole::Sheet)), // not a child of the window
                    AXNode(AXRole::Button),
                    AXNode(AXRole::Sheet).tag("second"),
                    AXNode(AXRole::Sheet).tag("unreadable").error(AXAttribute::Role, AXError::CannotComplete),
                }));
        QCOMPARE(dialogCandidates(window), (QList<AXElement>{window, ax->element("first"), ax->element("second")}));
        const AXElement lone =
            ax->addWindow(kPid, AXNode(AXRole::Window).error(AXAttribute::Children, AXError::CannotComplete));
        QCOMPARE(dialogCandidates(lone), QList<AXElement>{lone});

        // A view that is a window of its own (a bare table of thousands of rows) holds no sheets
        // and is not read for them; of a window with many children only the first are read.
        const AXElement view =
            ax->addWindow(kPid, AXNode(AXRole::Table).children({AXNode(AXRole::Sheet), AXNode(AXRole::Row)}));
        ax->resetRequestCount();
        QCOMPARE(dialogCandidates(view), QList<AXElement>{view});
        QCOMPARE(ax->requestCount(), 1);
        QList<AXNode> rows(2 * sheetSearchLimit, AXNode(AXRole::Row));
        rows[1] = AXNode(AXRole::Sheet).tag("near");
        rows.append(AXNode(AXRole::Sheet));
        const AXElement many = ax->addWindow(kPid, AXNode(AXRole::Window).children(rows));
        ax->resetRequestCount();
        QCOMPARE(dialogCandidates(many), (QList<AXElement>{many, ax->element("near")}));
        QCOMPARE_LE(ax->requestCount(), 2 + 2 * int(sheetSearchLimit));
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("plain") << "/home/u/Docs"
                               << "Docs";
        QTest::newRow("trailing slash") << "/home/u/Docs/"
                                        << "Docs";
        QTest::newRow("dots") << "/home/u/./Docs/../Pics"
                              << "Pics";
        QTest::newRow("hidden") << "/home/u/.config"
                                << ".config";
    }

    void displayNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(folderDisplayName(path), name);
    }

private:
    QString makeDir(const QString &relative)
    {
        const QString path = dir.path() + "/" + relative;
        if (!QDir().mkpath(path))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<ScriptedAccessibility> ax;
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(DialogRecognitionTest)
#include "tst_dialogrecognition.moc"
