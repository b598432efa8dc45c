/*
 * Tests DesktopEntry parsing, the conversion of an Exec value into an argument list, lookup of
 * entries by id, and Launcher starting detached programs. For the whole run, both XDG data
 * variables point into one temporary folder, so lookups see only the files the tests write there.
 * Test slots run in declaration order and share that folder, and the last test relies on
 * nogroup.desktop, which an earlier test writes.
 */
#include "DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Creates any missing parent folders first, then reports success only when the file opened and
// every byte of content was written.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

class DesktopEntryTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_savedDataHome;

private slots:
    // Points both XDG variables into the temporary folder before any test runs, so pathForId
    // searches data/applications as the user folder, system/applications as the system folder, and
    // nothing outside them.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + "/data"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + "/system"));
    }

    // Puts back the saved XDG_DATA_HOME and clears XDG_DATA_DIRS, so later code in the process
    // does not search the deleted temporary folder.
    void cleanupTestCase()
    {
        qputenv("XDG_DATA_HOME", m_savedDataHome);
        qunsetenv("XDG_DATA_DIRS");
    }

    void readsTheMainGroupOnly()
    {
        const QString path = m_dir.path() + "/data/applications/org.example.Files.desktop";
        // The file mixes a comment line, a localized key and a second group; only the unlocalized
        // keys of [Desktop Entry] are expected to be read.
        QVERIFY(write(path,
                      "# comment\n"
                      "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Example\\sFiles\n"
                      "Name[de]=Beispiel\n"
                      "Exec=example-files %U\n"
                      "Icon=folder\n"
                      "MimeType=text/plain;inode/directory;a\\;b;\n"
                      "[Desktop Action New]\n"
                      "Name=Other\n"
                      "Exec=other\n"));
        const auto entry = DesktopEntry::load(path);
        QVERIFY(entry);
        // "Example\sFiles" becomes "Example Files" through the \s escape, and neither Name[de] nor
        // the action group's Name replaces it.
        QCOMPARE(entry->name, QStringLiteral("Example Files"));
        QCOMPARE(entry->exec, QStringLiteral("example-files %U"));
        // The list splits on ';', keeps the escaped "\;" inside "a;b", and the trailing ';' adds
        // no empty item.
        QCOMPARE(entry->mimeTypes, (QStringList{"text/plain", "inode/directory", "a;b"}));
        // With inode/directory among its MIME types, the entry is expected to count as opening
        // folders.
        QVERIFY(entry->opensFolders());
    }

    void refusesFilesThatAreNoDesktopEntries()
    {
        // Each of the three cases must give an empty result: a file with no [Desktop Entry] group,
        // a value that is not UTF-8, and a path with no file.
        const QString noGroup = m_dir.path() + "/nogroup.desktop";
        QVERIFY(write(noGroup, "Name=x\nExec=y\n"));
        QVERIFY(!DesktopEntry::load(noGroup));
        const QString notUtf8 = m_dir.path() + "/bad.desktop";
        QVERIFY(write(notUtf8, "[Desktop Entry]\nName=\xff\xfe\n"));
        QVERIFY(!DesktopEntry::load(notUtf8));
        QVERIFY(!DesktopEntry::load(m_dir.path() + "/missing.desktop"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments"); // empty: no command line
        QTest::newRow("plain") << "xterm" << QStringList{"xterm"};
        // %f, %F, %u and %U stand for files; with no files given they expand to nothing and are
        // dropped.
        QTest::newRow("file codes dropped") << "konsole --workdir %f %F %u %U" << QStringList{"konsole", "--workdir"};
        QTest::newRow("quoted spaces") << "\"/opt/My Term/bin/term\" -e \"a b\""
                                       << QStringList{"/opt/My Term/bin/term", "-e", "a b"};
        QTest::newRow("quoted escapes") << "term \"say \\\"hi\\\" \\$HOME \\\\x\""
                                        << QStringList{"term", "say \"hi\" $HOME \\x"};
        QTest::newRow("percent literal") << "term --title=100%%" << QStringList{"term", "--title=100%"};
        // %c expands to the entry's name ("Term", set in commandLine()), and %i expands to two
        // arguments, "--icon" and the icon name.
        QTest::newRow("name and icon") << "term --class %c %i"
                                       << QStringList{"term", "--class", "Term", "--icon", "utilities-terminal"};
        // The semicolon is an ordinary word: the value is split into arguments and is not run
        // through a shell.
        QTest::newRow("shell text is just text") << "term ; rm -rf x" << QStringList{"term", ";", "rm", "-rf", "x"};
        // An unclosed quote, an empty value and a value that is nothing but a field code all give
        // no command line.
        QTest::newRow("unclosed quote") << "term \"open" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only a field code") << "%f" << QStringList{};
    }

    void commandLine()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        // A bare entry with a fixed name and icon, so the %c and %i rows have known expansions.
        DesktopEntry entry;
        entry.name = QStringLiteral("Term");
        entry.icon = QStringLiteral("utilities-terminal");
        entry.exec = exec;
        const auto command = entry.commandLine();
        // An empty expected list stands for "no command line", so the optional must be empty
        // exactly when the row lists no arguments.
        QCOMPARE(command.has_value(), !arguments.isEmpty());
        if (command)
            QCOMPARE(*command, arguments);
    }

    void findsEntriesByIdWithinTheApplicationFolders()
    {
        const QString user = m_dir.path() + "/data/applications/org.example.App.desktop";
        const QString system = m_dir.path() + "/system/applications/org.example.App.desktop";
        const QString nested = m_dir.path() + "/system/applications/kde/konsole.desktop";
        // The same id exists in both folders, and the user folder under XDG_DATA_HOME is expected
        // to win.
        QVERIFY(write(user, "[Desktop Entry]\nName=User\n"));
        QVERIFY(write(system, "[Desktop Entry]\nName=System\n"));
        QVERIFY(write(nested, "[Desktop Entry]\nName=Konsole\n"));
        QCOMPARE(DesktopEntry::pathForId("org.example.App").value_or(QString()), user);
        // The ".desktop" suffix is optional in the id.
        QCOMPARE(DesktopEntry::pathForId("org.example.App.desktop").value_or(QString()), user);
        // A dash in the id reaches a file in a subfolder: "kde-konsole" finds kde/konsole.desktop.
        QCOMPARE(DesktopEntry::pathForId("kde-konsole").value_or(QString()), nested);
        QVERIFY(!DesktopEntry::pathForId("org.example.Missing"));
        // Ids never reach outside the application folders.
        QVERIFY(write(m_dir.path() + "/data/secret.desktop", "[Desktop Entry]\nName=Secret\n"));
        // secret.desktop exists one level above data/applications, so a relative step upward must
        // not find it; an id starting with a dot is refused too.
        QVERIFY(!DesktopEntry::pathForId("../secret"));
        QVERIFY(!DesktopEntry::pathForId(".hidden"));
    }

    void launcherStartsInTheWorkingDirectoryWithoutAShell()
    {
        QTemporaryDir work;
        // The argument is one file name, spaces, semicolon and all: no shell splits it.
        const QString name = QStringLiteral("made here; echo no");
        // touch runs as a detached process with work as its working directory, and the file name
        // carries a space and a semicolon.
        QVERIFY(Launcher::startDetached({Launcher::findExecutable("touch"), name}, work.path()));
        // The process is detached, so the test polls until the file shows up.
        QTRY_VERIFY(QFile::exists(work.path() + "/" + name));
        // Exactly one file exists: the name went through as one argument, and "echo no" was never
        // run.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{name});
    }

    void launcherRefusesWhatCannotStart()
    {
        // Each call must fail up front: an empty argument list, a program path that does not
        // exist, and a working folder that does not exist.
        QVERIFY(!Launcher::startDetached({}, QString()));
        QVERIFY(!Launcher::startDetached({m_dir.path() + "/no-such-program"}, QString()));
        QVERIFY(!Launcher::startDetached({Launcher::findExecutable("true")}, m_dir.path() + "/no-such-folder"));
        QVERIFY(Launcher::findExecutable("no-such-program-anywhere").isEmpty());
        // nogroup.desktop was written by refusesFilesThatAreNoDesktopEntries, which runs earlier;
        // the file exists but cannot be run.
        QVERIFY(Launcher::findExecutable(m_dir.path() + "/nogroup.desktop").isEmpty()); // not executable
    }
};

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "tst_desktopentry.moc"
