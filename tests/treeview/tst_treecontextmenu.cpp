// The folder context menu: when it is offered, its items for each kind of row, and its commands
// through recording platform layers and real attributes.
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "FileTags.h"
#include "FixedMountTable.h"
#include "ModuleGlobals.h"
#include "MountTable.h"
#include "ProgramStarterCall.h"
#include "RecordingClipboard.h"
#include "RecordingFolderOpener.h"
#include "RecordingVolumeEjector.h"
#include "SpecialFolders.h"
#include "SymbolicLinks.h"
#include "TagColorRow.h"
#include "TestEnvironment.h"
#include "TreeContextMenu.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

#include <memory>

#include <sys/stat.h>

namespace {

// Builds a single folder row from a path and a prefix. Tests pass other prefixes for favourites,
// volumes, and rows whose prefix names a host.
DirItemPtr folderNode(const QString &path, const QString &prefix = QStringLiteral("home:"))
{
    DirItemInit init;
    init.path = path;
    init.prefix = prefix;
    return DirItem::make(init);
}

// The menu as text: titles, "-" for separators, "Tags" for the colour row, a "*" after disabled
// items.
QStringList layout(const QMenu *menu)
{
    QStringList items;
    for (const QAction *action : menu->actions()) {
        QString text = action->isSeparator() ? QStringLiteral("-") : action->text();
        // A disabled item gets '*' after its title, so an Eject item greyed out during an eject
        // reads "Eject*".
        if (!action->isEnabled())
            text += QLatin1Char('*');
        items.append(text);
    }
    return items;
}

QAction *actionTitled(const QMenu *menu, const QString &title)
{
    // Returns the first action whose text matches exactly, or nullptr. A title containing '&' has
    // to be given in its escaped form, such as "R&&D".
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

// Tests the folder context menu against recording fakes for the clipboard, folder opener and
// volume ejector, and against real folders, links and attributes in a fresh environment for each
// test.
class TestTreeContextMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Only the eject test installs a mount table; cleanup drops it after every test.
    std::unique_ptr<FixedMountTable> m_mounts;
    // These three fakes are installed as the current clipboard, opener and ejector in init, so
    // commands record what they would do instead of doing it.
    RecordingClipboard m_clipboard;
    RecordingFolderOpener m_opener;
    RecordingVolumeEjector m_ejector;

    QString makeFolder(const QString &relative)
    {
        const QString path = m_env->home() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }

    // What the commands told, instead of showing it.
    struct RecordedNotices final : TreeContextMenu::Notices
    {
        // Counts tag-dot refresh requests. The colour test expects one for each colour tag
        // written.
        int tagDotRefreshes = 0;
        QList<EjectFailure> ejectFailures;
        QList<QStringList> failures; // {text, detail}

        void refreshTagDots() override { ++tagDotRefreshes; }
        void showEjectFailure(const EjectFailure &failure) override { ejectFailures.append(failure); }
        // Each failure is stored as a two-entry list, {text, detail}.
        void showFailure(const QString &text, const QString &detail) override { failures.append({text, detail}); }
    };

    TreeContextMenu menuFor(const DirItemPtr &node, const DirItemPtr &parent, int level,
                            std::shared_ptr<TreeContextMenu::Notices> notices = {})
    {
        // MenuTarget holds the row, its parent row (null for a top-level row) and its level.
        // Notices default to none.
        return TreeContextMenu(MenuTarget{node, parent, level}, std::move(notices));
    }

private slots:
    void init()
    {
        // Each test gets a new environment, so folders, favourites and settings made by one test
        // don't reach the next.
        m_env = std::make_unique<TestEnvironment>();
        createFavoritesFolder();
        // The fakes are members that live across tests, so their recordings are cleared by hand
        // here. The opener's problem is not cleared here, which is why the failure test resets it
        // itself.
        m_clipboard = {};
        m_opener.opened.clear();
        m_opener.name.clear();
        m_ejector.requests.clear();
        m_ejector.pending.clear();
        Clipboard::setCurrent(&m_clipboard);
        FolderOpener::setCurrent(&m_opener);
        VolumeEjector::setCurrent(&m_ejector);
    }

    void cleanup()
    {
        // Undoes init's installation of the fakes before the environment and any mount table are
        // dropped.
        Clipboard::setCurrent(nullptr);
        FolderOpener::setCurrent(nullptr);
        VolumeEjector::setCurrent(nullptr);
        m_env.reset();
        m_mounts.reset();
    }

    void menuIsOfferedOnlyForFolderDestinations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("companionMode");
        QTest::addColumn<bool>("offered");
        // Only a plain folder in companion mode gets the menu. Each other row changes one thing
        // about that folder.
        QTest::newRow("folder") << "folder" << true << true;
        QTest::newRow("outside companion mode") << "folder" << false << false;
        QTest::newRow("section") << "category" << true << false;
        QTest::newRow("not enumerable") << "nonEnumerable" << true << false;
        QTest::newRow("tag") << "tag" << true << false;
        QTest::newRow("rating") << "rating" << true << false;
        QTest::newRow("saved search") << "search" << true << false;
        QTest::newRow("recent") << "recent" << true << false;
        QTest::newRow("sftp") << "sftp-" << true << false;
        QTest::newRow("device") << "idevice-" << true << false;
        QTest::newRow("remote URL") << "remoteUrl" << true << false;
        QTest::newRow("placeholder") << "empty" << true << false;
    }

    void menuIsOfferedOnlyForFolderDestinations()
    {
        QFETCH(QString, kind);
        QFETCH(bool, companionMode);
        QFETCH(bool, offered);
        // Kinds ending in '-' become prefixes such as "sftp-host:" and "idevice-host:"; every
        // other kind keeps "home:".
        const DirItemPtr node = folderNode(QStringLiteral("/srv/data"), kind.endsWith('-') ? kind + "host:" : "home:");
        if (kind == "category")
            node->isCategory = true;
        if (kind == "nonEnumerable")
            node->isNonEnumerable = true;
        if (kind == "tag")
            node->isTagNode = true;
        if (kind == "rating")
            node->isRatingNode = true;
        if (kind == "search")
            node->isSearchNode = true;
        if (kind == "recent")
            node->nodeType = QStringLiteral("recent");
        if (kind == "remoteUrl")
            node->setDestinationUrl(QUrl(QStringLiteral("sftp://host/srv/data")));
        if (kind == "empty")
            node->isEmpty = true;
        QCOMPARE(offersContextMenu(*node, companionMode), offered);
    }

    void itemsForEachKindOfRow()
    {
        const QString work = makeFolder(QStringLiteral("Work"));
        const DirItemPtr home = folderNode(m_env->home());
        const DirItemPtr folder = folderNode(work);
        // head is shared by every row here. tail is what a plain folder has after its Favorites
        // item: Copy, Copy as Path and the colour row.
        const QStringList tail{"-", "Copy", "Copy as Path", "-", "Tags"};
        const QStringList head{"Open in File Manager", "Open Terminal at Folder", "-"};

        // A nested folder.
        std::unique_ptr<QMenu> menu(menuFor(folder, home, 1).buildMenu());
        // A nested folder that is not yet a favourite gets Add to Favorites between head and tail.
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Add to Favorites"} + tail));

        // A top-level external volume: Eject, no Favorites item, no Copy; Eject disabled while
        // an eject runs.
        const DirItemPtr volume = folderNode(makeFolder(QStringLiteral("Stick")), QStringLiteral("1a2b:"));
        volume->isVolume = true;
        volume->isExternal = true;
        menu.reset(menuFor(volume, nullptr, 0).buildMenu());
        // An external top-level volume gets Eject where the Favorites item would be, and loses
        // Copy.
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Eject", "-", "Copy as Path", "-", "Tags"}));
        volume->isEjecting = true;
        menu.reset(menuFor(volume, nullptr, 0).buildMenu());
        // Built again while an eject runs, the menu shows Eject disabled.
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Eject*", "-", "Copy as Path", "-", "Tags"}));
        // A volume that is neither ejectable nor external has no Eject.
        volume->isExternal = false;
        menu.reset(menuFor(volume, nullptr, 0).buildMenu());
        // Without Eject, the separator that followed it goes too.
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Copy as Path", "-", "Tags"}));

        // An archive shown as a folder has no Favorites item.
        const DirItemPtr archive = folderNode(makeFolder(QStringLiteral("Old.zip")));
        archive->isArchive = true;
        menu.reset(menuFor(archive, home, 1).buildMenu());
        // The archive keeps Copy but loses its Favorites item and the separator before Copy, since
        // head already ends in one.
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Copy", "Copy as Path", "-", "Tags"}));

        // A favourite: its link in the Favorites folder is found.
        const QString link = plainPathOfFavorites() + QStringLiteral("/Work");
        // A link to Work inside the Favorites folder makes Work a favourite. The row under
        // Favorites carries that link as its original URL.
        QVERIFY(SymbolicLinks::create(work, link));
        const DirItemPtr favorites = folderNode(plainPathOfFavorites(), QStringLiteral("favorites:"));
        favorites->nodeType = QStringLiteral("favorites");
        const DirItemPtr favorite = folderNode(work, QStringLiteral("favorites:"));
        favorite->setOriginalUrl(QUrl::fromLocalFile(link));
        menu.reset(menuFor(favorite, favorites, 1).buildMenu());
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Remove from Favorites"} + tail));
        // The same folder anywhere else is a favourite too.
        menu.reset(menuFor(folder, home, 1).buildMenu());
        // The plain row for the same path also offers removal, because the link in Favorites
        // points to it.
        QVERIFY(actionTitled(menu.get(), "Remove from Favorites"));

        // Without a Favorites folder there is no Favorites item.
        TestEnvironment::forgetFavoritesFolder();
        // Once the Favorites folder is forgotten, the layout matches the archive's, here with a
        // row at level 2.
        menu.reset(menuFor(folder, home, 2).buildMenu());
        QCOMPARE(layout(menu.get()), QStringList(head + QStringList{"Copy", "Copy as Path", "-", "Tags"}));

        // The file manager by its own name once the desktop has told which it is.
        m_opener.name = QStringLiteral("Files");
        // With the opener's name set, the first item reads "Open in " followed by that name.
        menu.reset(menuFor(folder, home, 1).buildMenu());
        QCOMPARE(layout(menu.get()).first(), QStringLiteral("Open in Files"));
    }

    void textTagsSubmenuShowsKnownAndOwnTags()
    {
        const QString work = makeFolder(QStringLiteral("Work"));
        const DirItemPtr folder = folderNode(work);
        // No notices are passed. While the folder has no tags and no known names are set, there is
        // no Text Tags submenu.
        std::unique_ptr<QMenu> menu(TreeContextMenu::createMenu({folder, nullptr, 1}, {}));
        QVERIFY(!actionTitled(menu.get(), "Text Tags"));

        // The rest of this test needs user attributes in the test's home folder.
        if (!ExtendedAttributes::isSupported(work))
            QSKIP("the home folder of the test takes no user attributes");
        // Stores one colour tag and one text tag. The '&' in "R&D" tests escaping in the menu.
        QVERIFY(FileTags::write(work, {QStringLiteral("Red\n6"), QStringLiteral("R&D")}));
        FileItem::setTextTagNames({QStringLiteral("Trip"), QStringLiteral("Home")});
        menu.reset(TreeContextMenu::createMenu({folder, nullptr, 1}, {}));
        const QAction *textTags = actionTitled(menu.get(), "Text Tags");
        QVERIFY(textTags && textTags->menu());
        // Each item is recorded as its raw name from data, plus "+" when it is checked. The colour
        // tag never appears in this submenu.
        QStringList items;
        for (const QAction *item : textTags->menu()->actions())
            items.append(item->data().toString() + (item->isChecked() ? "+" : ""));
        // Known names and the folder's own text tags are merged and sorted, and only the folder's
        // own tag is checked.
        QCOMPARE(items, QStringList({"Home", "R&D+", "Trip"}));
        // The title doubles the '&', so Qt does not take it as a shortcut marker, while data keeps
        // the real name.
        QCOMPARE(textTags->menu()->actions().at(1)->text(), QStringLiteral("R&&D"));

        // The colour row shows the folder's colours.
        const auto *row = qobject_cast<TagMenuView *>(
            qobject_cast<QWidgetAction *>(actionTitled(menu.get(), "Tags"))->defaultWidget());
        // The colour row is enabled, and only the button for number 6 is On.
        QVERIFY(row);
        QVERIFY(row->isEnabled());
        for (const TagMenuButton *button : row->buttons())
            QCOMPARE(button->state(), button->colorNumber() == 6 ? TagButtonState::On : TagButtonState::Off);

        // Choosing a text tag switches it in the attribute.
        textTags->menu()->actions().at(0)->trigger();
        // Choosing "Home", which was unchecked, appends it after the stored tags.
        QCOMPARE(ExtendedAttributes::read(work, FileTags::attributeName()),
                 FileTags::encode({"Red\n6", "R&D", "Home"}));
        // The second item is still R&D and still checked, so choosing it removes that tag.
        textTags->menu()->actions().at(1)->trigger();
        QCOMPARE(ExtendedAttributes::read(work, FileTags::attributeName()), FileTags::encode({"Red\n6", "Home"}));
    }

    void colourButtonsWriteTagsOrReturnToTheirState()
    {
        const QString work = makeFolder(QStringLiteral("Work"));
        // Checks both that the folder reports attribute support and that a real write works.
        if (!ExtendedAttributes::isSupported(work) || !ExtendedAttributes::write(work, "probe", "x"))
            QSKIP("the home folder of the test takes no user attributes");
        const DirItemPtr folder = folderNode(work);
        const auto notices = std::make_shared<RecordedNotices>();
        // A reference into the shared notices, so it always reads the current count.
        const int &refreshed = notices->tagDotRefreshes;
        // Collects only each failure's text, not its detail.
        const auto told = [&notices] {
            QStringList texts;
            for (const QStringList &failure : notices->failures)
                texts.append(failure.first());
            return texts;
        };
        TreeContextMenu context = menuFor(folder, nullptr, 1, notices);
        std::unique_ptr<QMenu> menu(context.buildMenu());
        auto *row = qobject_cast<TagMenuView *>(
            qobject_cast<QWidgetAction *>(actionTitled(menu.get(), "Tags"))->defaultWidget());
        // By the row's order, index 0 is Red (number 6) and index 4 is Blue (number 4).
        TagMenuButton *red = row->buttons().at(0);
        TagMenuButton *blue = row->buttons().at(4);

        red->click();
        blue->click();
        // Both clicks are written in click order. The node's numbers and colours follow, and each
        // write asks for one refresh, giving 2.
        QCOMPARE(ExtendedAttributes::read(work, FileTags::attributeName()), FileTags::encode({"Red\n6", "Blue\n4"}));
        QCOMPARE(folder->colorTagNumbers(), QList<qint64>({6, 4}));
        QCOMPARE(folder->colorTags(),
                 QList<TagColor>({FileItem::labelColors().value("6"), FileItem::labelColors().value("4")}));
        QCOMPARE(refreshed, 2);

        // The folder goes away while the menu is open: the click is undone.
        QVERIFY(QDir(work).removeRecursively());
        // Both writes so far succeeded, so nothing has been reported yet.
        QVERIFY(told().isEmpty());
        // Blue is On, so this click tries to switch it off, and the write fails because the folder
        // is gone.
        blue->click();
        // The button goes back to On, the node and the refresh count stay unchanged, and exactly
        // one failure names the folder.
        QCOMPARE(blue->state(), TagButtonState::On);
        QCOMPARE(folder->colorTagNumbers(), QList<qint64>({6, 4}));
        QCOMPARE(refreshed, 2);
        QCOMPARE(told(), QStringList{"The tags of “Work” could not be changed."});
    }

    // A file system without user attributes: the row is greyed and says why, on the row and on
    // each colour under the pointer.
    void rowsWhoseTagsCannotBeWrittenShowADisabledRow()
    {
        // /proc/self keeps no user attributes, so tags cannot be written there.
        const DirItemPtr proc = folderNode(QStringLiteral("/proc/self"));
        std::unique_ptr<QMenu> menu(menuFor(proc, nullptr, 1).buildMenu());
        const auto *row = qobject_cast<QWidgetAction *>(actionTitled(menu.get(), "Tags"))->defaultWidget();
        QVERIFY(!row->isEnabled());
        const QString why = QStringLiteral("This file system does not keep colour tags.");
        QCOMPARE(row->toolTip(), why);
        // findChildren collects the row's buttons. The non-empty check keeps the loop from passing
        // with nothing to test.
        const QList<QAbstractButton *> buttons = row->findChildren<QAbstractButton *>();
        QVERIFY(!buttons.isEmpty());
        for (const QAbstractButton *button : buttons)
            QCOMPARE(button->toolTip(), why);
    }

    void copyOpenAndTerminalUseTheRowsFolder()
    {
        const QString work = makeFolder(QStringLiteral("Work Files"));
        const QString link = plainPathOfFavorites() + QStringLiteral("/Work Files");
        QVERIFY(SymbolicLinks::create(work, link));
        const DirItemPtr favorites = folderNode(plainPathOfFavorites(), QStringLiteral("favorites:"));
        favorites->nodeType = QStringLiteral("favorites");
        const DirItemPtr favorite = folderNode(work, QStringLiteral("favorites:"));
        // The favourite's original URL is the link in Favorites, with a trailing slash.
        favorite->setOriginalUrl(QUrl::fromLocalFile(link + QLatin1Char('/')));
        const DirItemPtr plain = folderNode(work);
        // A plain row is given the same original URL, so it can be compared with the favourite.
        plain->setOriginalUrl(QUrl::fromLocalFile(link + QLatin1Char('/')));

        // A favourite copies the folder it points to; any other row its own URL.
        menuFor(favorite, favorites, 1).copy();
        // The favourite copies the URL of the folder it points to, ending in '/', and its text is
        // the folder's name.
        QCOMPARE(m_clipboard.urls, QList<QUrl>{QUrl::fromLocalFile(work + QLatin1Char('/'))});
        QCOMPARE(m_clipboard.text, QStringLiteral("Work Files"));
        menuFor(plain, nullptr, 1).copy();
        // The plain row copies its own original URL, which is the link itself.
        QCOMPARE(m_clipboard.urls, QList<QUrl>{QUrl::fromLocalFile(link + QLatin1Char('/'))});
        menuFor(favorite, favorites, 1).copyAsPath();
        QCOMPARE(m_clipboard.text, work);
        // Copy as Path puts only the plain path, without a trailing slash, and clears the URLs.
        QVERIFY(m_clipboard.urls.isEmpty());

        // Opening resolves links and names the folder as a directory.
        const DirItemPtr throughLink = folderNode(link);
        menuFor(throughLink, nullptr, 1).openElsewhere();
        // The opener receives the canonical path with links resolved, followed by '/'.
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl::fromLocalFile(QDir(work).canonicalPath() + QLatin1Char('/'))});

        QList<QStringList> started;
        // The lambda gets each start's arguments and working folder. The folder is appended last
        // so the test can read it back, and returning true reports the start as working.
        const ProgramStarterCall starter([&](const QStringList &arguments, const QString &directory) {
            started.append(arguments + QStringList{directory});
            return true;
        });
        menuFor(throughLink, nullptr, 1).openTerminalHere();
        QCOMPARE(started.size(), 1);
        // Both sides are made canonical, so the check holds whatever form of the path the terminal
        // is given.
        QCOMPARE(QDir(started.first().last()).canonicalPath(), QDir(work).canonicalPath());
    }

    void ejectRunsOnceAndAFailureIsShownAndUndone()
    {
        const QString stick = makeFolder(QStringLiteral("Stick"));
        // A mountinfo line that mounts a vfat device at the Stick folder, so the table shows the
        // volume as mounted.
        installMountTable(m_mounts,
                          std::make_shared<MountTable>(MountTable::parse("36 1 8:17 / " + stick.toUtf8()
                                                                         + " rw,relatime - vfat /dev/sdz1 rw\n")));
        const DirItemPtr volume = folderNode(stick, QStringLiteral("1a2b:"));
        volume->isVolume = true;
        // This volume is ejectable rather than external.
        volume->isEjectable = true;
        const auto notices = std::make_shared<RecordedNotices>();
        const QList<EjectFailure> &shown = notices->ejectFailures;
        TreeContextMenu context = menuFor(volume, nullptr, 0, notices);
        // Stands in for the control that starts the eject; it is disabled while the eject runs.
        QWidget button;

        context.ejectVolume(&button);
        QVERIFY(volume->isEjecting);
        QVERIFY(!button.isEnabled());
        // A second call while the eject is still running sends nothing, so only one request is
        // recorded.
        context.ejectVolume(&button);
        QCOMPARE(m_ejector.requests, QStringList{stick});

        const EjectFailure busy{QStringLiteral("The volume “Stick” can’t be ejected."),
                                QStringLiteral("target is busy")};
        // A failure ends the eject, enables the control again, and is shown exactly once.
        m_ejector.finishNext(busy);
        QVERIFY(!volume->isEjecting);
        QVERIFY(button.isEnabled());
        QCOMPARE(shown, QList<EjectFailure>{busy});

        // The menu, and its commands with it, may be gone before the eject answers: the failure
        // is told all the same.
        const auto later = std::make_shared<RecordedNotices>();
        // The temporary menu is destroyed at the end of this statement, and no control is passed.
        menuFor(volume, nullptr, 0, later).ejectVolume();
        m_ejector.finishNext(busy);
        // The shared notices object outlives the menu, so it still receives the failure.
        QCOMPARE(later->ejectFailures, QList<EjectFailure>{busy});

        // A success that leaves the volume mounted leaves it ejectable again too.
        context.ejectVolume(&button);
        // A success while the mount table still lists the volume.
        m_ejector.finishNext(std::nullopt);
        QVERIFY(!volume->isEjecting);
        // A success adds no notice; there is still only the one failure.
        QCOMPARE(shown.size(), 1);

        // A success whose volume is gone keeps the node ejecting until the unmount removes it.
        context.ejectVolume(&button);
        // An empty mount table: the volume is no longer mounted.
        installMountTable(m_mounts, std::make_shared<MountTable>());
        m_ejector.finishNext(std::nullopt);
        // The node stays ejecting and the control stays disabled.
        QVERIFY(volume->isEjecting);
        QVERIFY(!button.isEnabled());
    }

    void favoritesCommandsAddAndRemoveTheLink()
    {
        const QString work = makeFolder(QStringLiteral("Work"));
        const DirItemPtr folder = folderNode(work);
        TreeContextMenu context = menuFor(folder, nullptr, 1);
        // Makes a link named after the folder in Favorites, pointing at the folder.
        context.addToFav();
        QCOMPARE(SymbolicLinks::target(plainPathOfFavorites() + QStringLiteral("/Work")), work);
        // The menu built after the add offers removal.
        std::unique_ptr<QMenu> menu(context.buildMenu());
        actionTitled(menu.get(), "Remove from Favorites")->trigger();
        // Removing deletes only the link; the folder itself remains.
        QVERIFY(!SymbolicLinks::existsNoFollow(plainPathOfFavorites() + QStringLiteral("/Work")));
        QVERIFY(QFileInfo(work).isDir());
    }

    // Every command that cannot be done tells the user what failed and why, once; one that is
    // done says nothing. The row's folder is named as the user sees it (quotes, a control
    // character) in the message.
    void aFailedCommandTellsTheUser_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("text");   // the notice's text, "" for no notice
        QTest::addColumn<QString>("detail"); // what its detail holds
        // The folder is created with \x01 in its name. The messages show that character as U+FFFD
        // and put the name in curly quotes.
        const QString name = QStringLiteral("My \"Work\" \uFFFD");
        // Rows with an empty breakage are successes and expect no notice.
        QTest::newRow("opened in the file manager") << "finder"
                                                    << ""
                                                    << ""
                                                    << "";
        // The opener reports this problem text, and it becomes the detail.
        QTest::newRow("file manager refuses") << "finder"
                                              << "refused"
                                              << "“" + name + "” could not be opened in the file manager."
                                              << "gio: No application is registered as handling this file";
        QTest::newRow("file manager, folder gone") << "finder"
                                                   << "gone"
                                                   << "“" + name + "” could not be opened in the file manager."
                                                   << "The folder no longer exists.";
        QTest::newRow("file manager, a FIFO in the folder's place")
            << "finder"
            << "fifo"
            << "“" + name + "” could not be opened in the file manager."
            << "It is no longer a folder.";
        QTest::newRow("terminal opened") << "terminal"
                                         << ""
                                         << ""
                                         << "";
        // "no start": the start at the folder and the second start both fail.
        QTest::newRow("terminal not started") << "terminal"
                                              << "no start"
                                              << "The terminal app “tn-term” could not be started."
                                              << "Choose a terminal app in Trovel Nubi’s settings, under General.";
        // The configured terminal path does not exist. The detail is matched by containment, so
        // this prefix is enough.
        QTest::newRow("no terminal at all") << "terminal"
                                            << "no terminal"
                                            << "No terminal app was found."
                                            << "Choose a terminal app";
        // The start at the folder fails, then a start in the terminal's own starting folder works,
        // and the detail says so.
        QTest::newRow("terminal, folder gone") << "terminal"
                                               << "gone"
                                               << "The terminal could not open at “" + name + "”."
                                               << "The folder no longer exists. It opened in its own starting folder.";
        QTest::newRow("terminal, a FIFO in the folder's place")
            << "terminal"
            << "fifo"
            << "The terminal could not open at “" + name + "”."
            << "It is no longer a folder. It opened in its own starting folder.";
        QTest::newRow("added to Favorites") << "add"
                                            << ""
                                            << ""
                                            << "";
        QTest::newRow("add, folder gone") << "add"
                                          << "gone"
                                          << "“" + name + "” could not be added to Favorites."
                                          << "The folder no longer exists.";
        // The Favorites folder is replaced by a plain file.
        QTest::newRow("add, Favorites not a folder") << "add"
                                                     << "favorites file"
                                                     << "“" + name + "” could not be added to Favorites."
                                                     << "cannot be read";
        QTest::newRow("removed from Favorites") << "remove"
                                                << ""
                                                << ""
                                                << "";
        // The link is removed after the menu was built, so the menu still offers removal.
        QTest::newRow("remove, link already gone") << "remove"
                                                   << "unlinked"
                                                   << "“" + name + "” could not be removed from Favorites."
                                                   << "It is no longer in Favorites.";
        QTest::newRow("colour tag set") << "colour"
                                        << ""
                                        << ""
                                        << "";
        // The colour command clicks the first button, Red.
        QTest::newRow("colour tag, folder gone") << "colour"
                                                 << "gone"
                                                 << "The tags of “" + name + "” could not be changed."
                                                 << "cannot be read";
        QTest::newRow("text tag set") << "text tag"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("text tag, folder gone") << "text tag"
                                               << "gone"
                                               << "The tags of “" + name + "” could not be changed."
                                               << "cannot be read";
    }

    void aFailedCommandTellsTheUser()
    {
        QFETCH(QString, command);
        QFETCH(QString, breakage);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        const QString work = makeFolder(QStringLiteral("My \"Work\" \x01"));
        // Only the two tag commands need user attributes.
        if ((command == "colour" || command == "text tag")
            && (!ExtendedAttributes::isSupported(work) || !ExtendedAttributes::write(work, "probe", "x")))
            QSKIP("the home folder of the test takes no user attributes");
        // With one known name, "Urgent" is the first item in the Text Tags submenu.
        FileItem::setTextTagNames({QStringLiteral("Urgent")});
        // An empty file, made executable below, serves as the terminal. For "no terminal", the
        // setting points to a path that does not exist.
        const QString terminal = m_env->root() + QStringLiteral("/bin/tn-term");
        QVERIFY(QDir().mkpath(QFileInfo(terminal).path()));
        QFile program(terminal);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.close();
        UserDefaults::standard().set(QStringLiteral("terminalAppPath"),
                                     breakage == "no terminal" ? m_env->root() + QStringLiteral("/gone") : terminal);
        QVERIFY(QFile::setPermissions(terminal, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // At the folder, alone: a start where there is no folder fails.
        QList<bool> starts{breakage.isEmpty(), breakage == "gone" || breakage == "fifo"};
        const ProgramStarterCall starter([&](const QStringList &, const QString &) { return starts.takeFirst(); });
        // If this machine has a default terminal, the "no terminal" case cannot be produced.
        if (breakage == "no terminal" && QFileInfo::exists(defaultTerminalPath()))
            QSKIP("this machine has a terminal of its own");

        const DirItemPtr folder = folderNode(work);
        // The link is deliberately named "My Work", not after the folder, yet the menu still finds
        // it and offers removal.
        if (command == "remove")
            QVERIFY(SymbolicLinks::create(work, plainPathOfFavorites() + QStringLiteral("/My Work")));
        const auto notices = std::make_shared<RecordedNotices>();
        const QList<QStringList> &shown = notices->failures;
        TreeContextMenu context = menuFor(folder, nullptr, 1, notices);
        // The menu is built before anything breaks, so its items reflect the intact folder.
        std::unique_ptr<QMenu> menu(context.buildMenu());
        if (breakage == "gone" || breakage == "fifo")
            QVERIFY(QDir(work).removeRecursively());
        if (breakage == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(work).constData(), 0600), 0);
        if (breakage == "refused")
            m_opener.problem = QStringLiteral("gio: No application is registered as handling this file");
        if (breakage == "favorites file") {
            QVERIFY(QDir(plainPathOfFavorites()).removeRecursively());
            QFile file(plainPathOfFavorites());
            // Opening for writing creates an empty file where the Favorites folder was.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (breakage == "unlinked")
            QVERIFY(QFile::remove(plainPathOfFavorites() + QStringLiteral("/My Work")));

        if (command == "finder")
            context.openElsewhere();
        else if (command == "terminal")
            context.openTerminalHere();
        else if (command == "add")
            actionTitled(menu.get(), "Add to Favorites")->trigger();
        else if (command == "remove")
            actionTitled(menu.get(), "Remove from Favorites")->trigger();
        else if (command == "colour")
            qobject_cast<TagMenuView *>(
                qobject_cast<QWidgetAction *>(actionTitled(menu.get(), "Tags"))->defaultWidget())
                ->buttons()
                .at(0)
                ->click();
        else
            actionTitled(menu.get(), "Text Tags")->menu()->actions().at(0)->trigger();
        // Lets any queued work finish before the notices are read.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        // Cleared here because init does not reset it, and the next row would otherwise inherit
        // it.
        m_opener.problem.reset();

        if (text.isEmpty()) {
            // An unexpected notice is shown in the failure message.
            QVERIFY2(shown.isEmpty(), qPrintable(shown.value(0).join(" / ")));
            return;
        }
        // Exactly one notice, with the exact text, and a detail that contains the expected part.
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).at(0), text);
        QVERIFY2(shown.at(0).at(1).contains(detail), qPrintable(shown.at(0).at(1)));
    }

private:
    static QString plainPathOfFavorites()
    {
        // Drops a trailing '/', so that appending "/Work" leaves a single separator.
        QString path = favoritesFolderURL()->toLocalFile();
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }
};

// QTEST_MAIN makes a full QApplication, since menus and widgets are built.
QTEST_MAIN(TestTreeContextMenu)
#include "tst_treecontextmenu.moc"
