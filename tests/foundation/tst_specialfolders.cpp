/*
 * Tests the special-folder helpers against a throwaway TestEnvironment whose root, home and data
 * home decide where trash, cloud storage and desktop entries are looked for. init gives every test
 * a fresh environment, points XDG_DATA_DIRS at a folder under that root, and installs a
 * ProgramStarterCall. That starter records each start in m_started and answers from
 * m_startResults, so terminal tests check what would be run without running it. Settings go
 * through UserDefaults and are read back by the code under test. cleanup undoes init in reverse
 * order, dropping the starter before the environment.
 */
#include "SpecialFolders.h"

#include "ProgramStarterCall.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <optional>

namespace {

// Creates missing parent folders first, so a test can write a deep path in one call. Returns true
// only when the file opened and every byte of content was written; an empty content gives an empty
// file.
bool write(const QString &path, const QByteArray &content = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The trailing slash makes the URL name the folder itself, and toLocalFile gives the path back
// with that slash.
QUrl dirUrl(const QString &path) { return QUrl::fromLocalFile(path + "/"); }

// Sorting makes the comparisons ignore the order of a listing, so expected lists are written
// sorted. For example, home + "/Documents/" comes before home + "/Library/...", and
// ".../com~apple~CloudDocs/Desktop/" comes before ".../iCloud~..." because 'c' < 'i'.
QStringList paths(const QList<QUrl> &urls)
{
    QStringList list;
    for (const QUrl &url : urls)
        list << url.toLocalFile();
    list.sort();
    return list;
}

} // namespace

class SpecialFoldersTest : public QObject
{
    Q_OBJECT

private:
    // Recreated for every test; all paths a test builds start from its root, home or data home.
    std::unique_ptr<TestEnvironment> m_env;
    // One pair per call the fake starter received: the argument list, with the program first, and
    // the working directory, in call order.
    QList<std::pair<QStringList, QString>> m_started;
    // Emptied by init; each start takes the next answer from the front.
    QList<bool> m_startResults; // answers of the fake starter, in order (default true)
    // Optional so that init can emplace a starter capturing this, and cleanup can drop it before
    // the environment it depends on goes away.
    std::optional<ProgramStarterCall> m_starter;

private slots:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QVERIFY(m_env->isValid());
        // Desktop entries outside the user data home are therefore searched under the test root
        // instead of the real system folders.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_env->root() + "/system"));
        m_started.clear();
        m_startResults.clear();
        // Records the call, then pops the next scripted answer. Once m_startResults runs out,
        // every start succeeds, so a test that scripts nothing sees one successful start.
        m_starter.emplace([this](const QStringList &arguments, const QString &workingDirectory) {
            m_started.append({arguments, workingDirectory});
            return m_startResults.isEmpty() ? true : m_startResults.takeFirst();
        });
    }

    void cleanup()
    {
        // Undone here because the environment variable outlives the test object's per-test state.
        qunsetenv("XDG_DATA_DIRS");
        m_starter.reset();
        m_env.reset();
    }

    void placesFollowTheEnvironment()
    {
        // An unset trash path is turned into an empty string so that the comparison fails rather
        // than throwing.
        QCOMPARE(trashFolderPath().value_or(QString()), m_env->dataHome() + "/Trash/files");
        QCOMPARE(cloudStoragePath(), m_env->home() + "/Library/CloudStorage");
        QCOMPARE(iCloudTrashPaths(),
                 (QStringList{m_env->home() + "/Library/Mobile Documents/.Trash",
                              m_env->home() + "/Library/Mobile Documents/com~apple~CloudDocs/.Trash"}));
        QCOMPARE(treeHomeDir(), m_env->home());
        // The trailing slash on homePath is expected to be dropped: root + "/other/" gives
        // treeHomeDir root + "/other". The cloud drive root is expected to move under that home as
        // well.
        UserDefaults::standard().set("homePath", m_env->root() + "/other/");
        QCOMPARE(treeHomeDir(), m_env->root() + "/other");
        QCOMPARE(iCloudDriveRootPath(), m_env->root() + "/other/Library/Mobile Documents/com~apple~CloudDocs");
    }

    void extraTrashFoldersOnlyWhereTheyExist()
    {
        // With nothing created yet, no extra trash folder is reported.
        QVERIFY(extraTrashDirectories().isEmpty()); // nothing there at all
        const QString storage = m_env->home() + "/Library/CloudStorage";
        QVERIFY(QDir().mkpath(storage + "/WithTrash/.Trash"));
        QVERIFY(QDir().mkpath(storage + "/WithoutTrash"));
        // A .Trash that is a plain file is expected to be skipped, as is a provider folder with no
        // .Trash. Only the two real folders come back, each ending in "/".
        QVERIFY(write(storage + "/FileTrash/.Trash")); // a file, not a folder
        QVERIFY(QDir().mkpath(m_env->home() + "/Library/Mobile Documents/com~apple~CloudDocs/.Trash"));
        QCOMPARE(paths(extraTrashDirectories()),
                 (QStringList{m_env->home() + "/Library/CloudStorage/WithTrash/.Trash/",
                              m_env->home() + "/Library/Mobile Documents/com~apple~CloudDocs/.Trash/"}));
    }

    void trashContentsAreMerged()
    {
        const QString trash = m_env->dataHome() + "/Trash/files";
        QVERIFY(write(trash + "/deleted.txt"));
        QVERIFY(QDir().mkpath(m_env->home() + "/Library/CloudStorage/P/.Trash/gone"));
        // Listing the user trash is expected to add every provider .Trash's entries, so "gone"
        // under provider P appears beside deleted.txt.
        const auto listing = contentsWithSpecialFolders(dirUrl(trash));
        QVERIFY(listing.ok());
        QCOMPARE(paths(listing.value()),
                 (QStringList{trash + "/deleted.txt", m_env->home() + "/Library/CloudStorage/P/.Trash/gone/"}));
        // Any other folder gets its own entries only.
        const auto plain = contentsWithSpecialFolders(dirUrl(m_env->home() + "/Library/CloudStorage/P"));
        // The same .Trash seen from its parent P is listed as an ordinary entry, without its
        // contents being merged.
        QCOMPARE(paths(plain.value()), QStringList{m_env->home() + "/Library/CloudStorage/P/.Trash/"});
    }

    void cloudDriveRootMergesDocumentsAndHomeFolders()
    {
        const QString mobile = m_env->home() + "/Library/Mobile Documents";
        const QString root = mobile + "/com~apple~CloudDocs";
        // Setup: a Desktop already inside the cloud drive, an app container with a Documents
        // folder, a container without one, and a container whose Documents is a file. The home
        // Desktop and Documents are included, and both finder flags are set to true.
        QVERIFY(QDir().mkpath(root + "/Desktop")); // already in the cloud drive
        QVERIFY(QDir().mkpath(mobile + "/iCloud~com~example~app/Documents"));
        QVERIFY(QDir().mkpath(mobile + "/iCloud~com~example~empty"));
        QVERIFY(write(mobile + "/iCloud~com~example~file/Documents"));
        QVERIFY(QDir().mkpath(m_env->home() + "/Desktop"));
        QVERIFY(QDir().mkpath(m_env->home() + "/Documents"));
        auto finder = UserDefaults::forDomain("com.apple.finder");
        finder->set("FXICloudDriveDesktop", true);
        finder->set("FXICloudDriveDocuments", true);

        // Expected: the home Documents, the cloud drive's own Desktop (the home Desktop is not
        // added beside it), and only the container that has a real Documents folder.
        auto listing = contentsWithSpecialFolders(dirUrl(root));
        QVERIFY(listing.ok());
        QCOMPARE(paths(listing.value()),
                 (QStringList{m_env->home() + "/Documents/", root + "/Desktop/",
                              mobile + "/iCloud~com~example~app/Documents/"}));

        // Once the Documents flag holds a string instead of a Boolean, the home Documents is
        // expected to drop out. Setting containersInICloud to false drops the app container too.
        finder->set("FXICloudDriveDocuments", QStringLiteral("yes")); // not a Boolean: ignored
        UserDefaults::standard().set("containersInICloud", false);
        QCOMPARE(paths(contentsWithSpecialFolders(dirUrl(root)).value()), QStringList{root + "/Desktop/"});
        // Turning containersInICloud back on restores the container, while the Documents flag
        // stays ignored.
        UserDefaults::standard().set("containersInICloud", true);
        QCOMPARE(paths(contentsWithSpecialFolders(dirUrl(root)).value()),
                 (QStringList{root + "/Desktop/", mobile + "/iCloud~com~example~app/Documents/"}));
    }

    void aFolderThatCannotBeListedFails()
    {
        // A listing of a folder that does not exist carries the errno value ENOENT instead of
        // entries.
        const auto listing = contentsWithSpecialFolders(dirUrl(m_env->root() + "/missing"));
        QVERIFY(!listing.ok());
        QCOMPARE(listing.error(), ENOENT);
    }

    void containerNamesLeadToDesktopEntries_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("entryId");
        QTest::addColumn<QString>("name");
        // A ten-character prefix before the first "~" is dropped and the remaining tildes become
        // dots. In the "short prefix stays" row, a three-character prefix is kept as part of the
        // id.
        QTest::newRow("team prefix") << "ABCDE12345~com~example~app"
                                     << "com.example.app"
                                     << "Example";
        QTest::newRow("iCloud prefix") << "iCloud~org~example~Notes"
                                       << "org.example.Notes"
                                       << "Notes";
        // This container maps to a desktop entry id that differs from its own name.
        QTest::newRow("table row") << "com~apple~Numbers"
                                   << "com.apple.iWork.Numbers"
                                   << "Numbers";
        QTest::newRow("short prefix stays") << "ABC~x"
                                            << "ABC.x"
                                            << "X";
        // No desktop entry is written for these rows; the empty name stands for no answer.
        QTest::newRow("no entry") << "iCloud~com~example~missing"
                                  << ""
                                  << "";
        // A name made of ".." parts is expected to find nothing, even though no entry is written
        // for it anyway.
        QTest::newRow("path-like name") << "..~..~etc"
                                        << ""
                                        << "";
    }

    void containerNamesLeadToDesktopEntries()
    {
        QFETCH(QString, container);
        QFETCH(QString, entryId);
        QFETCH(QString, name);
        // An empty id writes no file, so lookup has nothing to find.
        if (!entryId.isEmpty())
            QVERIFY(write(m_env->dataHome() + "/applications/" + entryId + ".desktop",
                          "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=x\n"));
        // value_or turns "no app name" into the empty string that the last two rows expect.
        QCOMPARE(appNameForICloudContainer(container).value_or(QString()), name);
    }

    void appsThatOpenFolders()
    {
        const QString opener = m_env->dataHome() + "/applications/files.desktop";
        const QString other = m_env->dataHome() + "/applications/editor.desktop";
        // Only this entry lists inode/directory among its MIME types, which is what the next
        // asserts separate on.
        QVERIFY(write(opener, "[Desktop Entry]\nName=Files\nExec=files %U\nMimeType=inode/directory;\n"));
        QVERIFY(write(other, "[Desktop Entry]\nName=Editor\nExec=editor %F\nMimeType=text/plain;\n"));
        QVERIFY(appOpensFolders(QUrl::fromLocalFile(opener)));
        QVERIFY(!appOpensFolders(QUrl::fromLocalFile(other)));
        // A desktop file that does not exist, and a non-local URL, are both expected to answer
        // false.
        QVERIFY(!appOpensFolders(QUrl::fromLocalFile(m_env->root() + "/missing.desktop")));
        QVERIFY(!appOpensFolders(QUrl("https://example.com/app.desktop")));

        // An executable is judged by the desktop entry that starts it.
        const QString program = m_env->root() + "/bin/files";
        QVERIFY(write(program, "#!/bin/true\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An executable with no desktop entry that runs it is not treated as opening folders.
        QVERIFY(!appOpensFolders(QUrl::fromLocalFile(program)));
        // Rewriting the folder-opening entry so that its Exec quotes this program's path makes the
        // bare program count as well.
        QVERIFY(write(
            opener, "[Desktop Entry]\nName=Files\nExec=\"" + program.toUtf8() + "\" %U\nMimeType=inode/directory;\n"));
        QVERIFY(appOpensFolders(QUrl::fromLocalFile(program)));
    }

    void terminalOpensAtTheFolderFromAnArgumentList()
    {
        const QString program = m_env->root() + "/bin/my term";
        QVERIFY(write(program, "#!/bin/true\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().set("terminalAppPath", program);
        // A name with a space and a semicolon; it must arrive as a working directory, never as
        // command text.
        const QString folder = m_env->root() + "/work dir; rm -rf x";
        QVERIFY(QDir().mkpath(folder));

        openInTerminal(dirUrl(folder));
        QCOMPARE(m_started.size(), 1);
        // The program is the whole argument list, kept as one element despite the space in its
        // path. The folder is passed only as the working directory.
        QCOMPARE(m_started.at(0).first, QStringList{program});
        QCOMPARE(m_started.at(0).second, folder);
    }

    void terminalFromADesktopEntry()
    {
        const QString entry = m_env->dataHome() + "/applications/term.desktop";
        QVERIFY(write(entry, "[Desktop Entry]\nName=Term\nExec=term --new-window %U\n"));
        UserDefaults::standard().set("terminalAppPath", entry);
        openInTerminal(dirUrl(m_env->home()));
        QCOMPARE(m_started.size(), 1);
        // The %U field code is expected to be removed from Exec, and the remaining words split
        // into separate arguments.
        QCOMPARE(m_started.at(0).first, (QStringList{"term", "--new-window"}));
        QCOMPARE(m_started.at(0).second, m_env->home());
    }

    void aMissingOrUnusableTerminalFallsBackToTheDefault_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::newRow("missing setting") << QVariant();
        // Each row leaves the setting unusable in a different way; every one is expected to fall
        // back to defaultTerminalPath.
        QTest::newRow("deleted application") << QVariant(QStringLiteral("/no/such/terminal"));
        // "<root>" is a placeholder, because data functions run before init and so have no
        // environment yet.
        QTest::newRow("not executable") << QVariant(QStringLiteral("<root>/plain-file"));
        QTest::newRow("not a string") << QVariant(qint64(3));
    }

    void aMissingOrUnusableTerminalFallsBackToTheDefault()
    {
        QFETCH(QVariant, setting);
        QVERIFY(write(m_env->root() + "/plain-file", "text"));
        if (setting.typeId() == QMetaType::QString)
            setting = setting.toString().replace("<root>", m_env->root());
        // An invalid QVariant leaves terminalAppPath unset, which gives the "missing setting" row.
        if (setting.isValid())
            UserDefaults::standard().set("terminalAppPath", setting);
        openInTerminal(dirUrl(m_env->home()));
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_started.at(0).first.first(), defaultTerminalPath());
        QCOMPARE(m_started.at(0).second, m_env->home());
    }

    void aFailedStartOpensTheTerminalAlone()
    {
        // The first start, at the folder, fails; the retry succeeds.
        m_startResults = {false, true};
        const TerminalOpening opening = openInTerminal(dirUrl(m_env->root() + "/vanished"));
        QCOMPARE(m_started.size(), 2);
        QCOMPARE(m_started.at(0).second, m_env->root() + "/vanished");
        QCOMPARE(m_started.at(1).first, m_started.at(0).first);
        // The retry is started with the same arguments but an empty working directory.
        QVERIFY(m_started.at(1).second.isEmpty());
        QVERIFY(opening.outcome == TerminalOpening::Outcome::Elsewhere);
    }

    // Each opening answers what became of it; a terminal that cannot be started is never
    // reported as opened.
    void theOpeningTellsWhatBecameOfIt_data()
    {
        // The outcome is stored as an int so that the column uses a plain metatype.
        QTest::addColumn<QList<bool>>("starts");
        QTest::addColumn<int>("outcome");
        QTest::newRow("at the folder") << QList<bool>{true} << int(TerminalOpening::Outcome::AtFolder);
        QTest::newRow("alone") << QList<bool>{false, true} << int(TerminalOpening::Outcome::Elsewhere);
        QTest::newRow("not started") << QList<bool>{false, false} << int(TerminalOpening::Outcome::NotStarted);
    }

    void theOpeningTellsWhatBecameOfIt()
    {
        QFETCH(QList<bool>, starts);
        QFETCH(int, outcome);
        m_startResults = starts;
        // A terminal path that does not exist forces the default terminal, which is why
        // opening.application is compared with defaultTerminalPath.
        UserDefaults::standard().set("terminalAppPath", m_env->root() + "/no/such/terminal");
        const TerminalOpening opening = openInTerminal(dirUrl(m_env->home()));
        QCOMPARE(int(opening.outcome), outcome);
        QCOMPARE(opening.application, defaultTerminalPath());
        // Exactly as many starts as scripted answers: one after a success, and two after a
        // failure, whatever the second answer is.
        QCOMPARE(m_started.size(), starts.size());
    }

    // The real starter: a program that does not exist is not started, and a folder that cannot
    // be entered is not entered.
    void theRealStarterAnswersHonestly()
    {
        SystemProgramStarter system;
        // Kept until the end of the test, so the openInTerminal calls below go through
        // SystemProgramStarter instead of the recording fake.
        const ProgramStarter::Scope real(&system);
        const QString program = m_env->root() + "/bin/term";
        QVERIFY(write(program, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().set("terminalAppPath", program);
        QVERIFY(openInTerminal(dirUrl(m_env->home())).outcome == TerminalOpening::Outcome::AtFolder);
        // The folder does not exist, so starting there fails and the terminal is started without
        // it.
        QVERIFY(openInTerminal(dirUrl(m_env->root() + "/vanished")).outcome == TerminalOpening::Outcome::Elsewhere);
        // An interpreter line that cannot run makes every start fail, giving NotStarted.
        QVERIFY(write(program, "#!/no/such/interpreter\n"));
        QVERIFY(openInTerminal(dirUrl(m_env->home())).outcome == TerminalOpening::Outcome::NotStarted);
    }

    // A known terminal is told the folder with its own option, right after the program, so that
    // a folder name that looks like an option or holds a quote stays one argument.
    void knownTerminalsAreToldTheFolder_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("expected");
        const QString folder = "<folder>";
        // The folder option joined with "=" goes right after the program and before the Exec
        // arguments.
        QTest::newRow("joined option") << "gnome-terminal --window"
                                       << QStringList{"gnome-terminal", "--working-directory=" + folder, "--window"};
        // Here the option and the folder are two separate arguments.
        QTest::newRow("separate option") << "konsole" << QStringList{"konsole", "--workdir", folder};
        // This row gets no folder argument; the folder reaches it only through the working
        // directory.
        QTest::newRow("working directory only") << "xterm" << QStringList{"xterm"};
        QTest::newRow("unknown") << "myterm -x" << QStringList{"myterm", "-x"};
        // An unknown program, or a known one under another name, gets no folder argument.
        QTest::newRow("by another name") << "x-terminal-emulator" << QStringList{"x-terminal-emulator"};
    }

    void knownTerminalsAreToldTheFolder()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, expected);
        const QString entry = m_env->dataHome() + "/applications/term.desktop";
        QVERIFY(write(entry, "[Desktop Entry]\nName=Term\nExec=" + exec.toUtf8() + "\n"));
        UserDefaults::standard().set("terminalAppPath", entry);
        // Starts with "-rf" and holds both quote kinds and a control character, yet must stay one
        // argument.
        const QString folder = m_env->root() + "/-rf \"it's\" \x01";
        QVERIFY(QDir().mkpath(folder));
        openInTerminal(dirUrl(folder));
        QCOMPARE(m_started.size(), 1);
        // The placeholder is filled in here, because the data function has no environment.
        QCOMPARE(m_started.at(0).first, expected.replaceInStrings("<folder>", folder));
        QCOMPARE(m_started.at(0).second, folder);
    }

    // The settings warn that a terminal may not open at the folder only when it is not known to:
    // a terminal of the known ones (by name, behind the system's choice of link and wrapper, or
    // from its desktop entry) or an application that opens folders does.
    void terminalsKnownToOpenAtAFolder_data()
    {
        // The setup is written as "kind:name", with an optional ">target" that only documents the
        // link row.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("opensAtFolder");
        QTest::newRow("known executable") << "bin:konsole" << true;
        QTest::newRow("system choice") << "link:x-terminal-emulator>gnome-terminal.wrapper" << true;
        QTest::newRow("unknown executable") << "bin:myterm" << false;
        QTest::newRow("entry of a known terminal") << "entry:xfce4-terminal" << true;
        QTest::newRow("entry of a missing known terminal") << "entry:tilix" << false;
        QTest::newRow("entry of an unknown program") << "entry:myterm" << false;
        QTest::newRow("entry that opens folders") << "folders:myterm" << true;
        QTest::newRow("missing") << "missing:" << false;
        QTest::newRow("a folder") << "folder:" << false;
    }

    void terminalsKnownToOpenAtAFolder()
    {
        QFETCH(QString, setup);
        QFETCH(bool, opensAtFolder);
        const QString bin = m_env->root() + "/bin";
        // PATH is narrowed to the test bin folder, and restored before the comparison because a
        // failing QCOMPARE returns from the test.
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin));
        const auto executable = [&](const QString &name) {
            const QString path = bin + "/" + name;
            QVERIFY(write(path, "#!/bin/true\n"));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        executable("konsole");
        executable("myterm");
        executable("xfce4-terminal");
        executable("gnome-terminal.wrapper");
        // Builds a two-step symlink chain, bin/x-terminal-emulator to root/alternative to the
        // .wrapper executable, which the "system choice" row expects to be followed to a known
        // terminal.
        QVERIFY(QFile::link(bin + "/gnome-terminal.wrapper", m_env->root() + "/alternative"));
        QVERIFY(QFile::link(m_env->root() + "/alternative", bin + "/x-terminal-emulator"));

        const QString kind = setup.section(':', 0, 0);
        // For example, "link:x-terminal-emulator>gnome-terminal.wrapper" gives the kind "link" and
        // the name "x-terminal-emulator". "missing:" gives an empty name.
        const QString name = setup.section(':', 1).section('>', 0, 0);
        QString path = bin + "/" + name;
        const QString entry = m_env->dataHome() + "/applications/chosen.desktop";
        // Entry kinds point the check at a desktop entry whose Exec is the bare name. "folders"
        // also lists inode/directory, which makes an unknown program count.
        if (kind == "entry" || kind == "folders") {
            path = entry;
            QVERIFY(write(entry,
                          "[Desktop Entry]\nName=Chosen\nExec=" + name.toUtf8() + "\n"
                              + (kind == "folders" ? "MimeType=inode/directory;\n" : "")));
        } else if (kind == "missing") {
            path = m_env->root() + "/gone";
        } else if (kind == "folder") {
            // The "folder" kind passes the bin folder itself, which is expected to count as no
            // terminal.
            path = bin;
        }
        const bool answer = terminalOpensAtFolder(path);
        qputenv("PATH", oldPath);
        QCOMPARE(answer, opensAtFolder);
    }

    void defaultTerminalIsAnAbsolutePath()
    {
        const QString terminal = defaultTerminalPath();
        QVERIFY(terminal.startsWith('/'));
        // A second call is expected to return the same value.
        QCOMPARE(defaultTerminalPath(), terminal); // computed once
        // The exact value is only checked on systems where that path is executable.
        if (QFileInfo(QStringLiteral("/usr/bin/x-terminal-emulator")).isExecutable())
            QCOMPARE(terminal, QStringLiteral("/usr/bin/x-terminal-emulator"));
    }
};

QTEST_GUILESS_MAIN(SpecialFoldersTest)
#include "tst_specialfolders.moc"
