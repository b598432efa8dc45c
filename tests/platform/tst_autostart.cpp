/*
 * Tests the autostart entry code: tests that touch files each make a TestEnvironment first, so
 * Autostart::directory() and entryPath() resolve under its config home. enable() writes a desktop
 * entry whose Exec line comes from execValue(), status() reads that file back, and disable()
 * removes it. enable() and disable() return std::nullopt on success and an error text otherwise.
 */
#include "Autostart.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    // The entry appears in $XDG_CONFIG_HOME/autostart, starts the program, and goes again.
    void enableAndDisable()
    {
        TestEnvironment env;
        QCOMPARE(Autostart::directory(), env.configHome() + QStringLiteral("/autostart"));
        QCOMPARE(Autostart::status(), Autostart::Status::NotRegistered);
        QCOMPARE(Autostart::disable(), std::nullopt); // nothing to remove is no failure

        // The space in the path makes execValue() quote it, which the Exec check below expects.
        const QString program = env.root() + QStringLiteral("/bin/trovel nubi");
        QCOMPARE(Autostart::enable({program}), std::nullopt);
        QCOMPARE(Autostart::status(), Autostart::Status::Enabled);
        QFile entry(Autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("Type=Application\n"));
        // The whole line is matched, including the trailing newline, so nothing else may follow
        // the quoted program on it.
        QVERIFY(text.contains("Exec=\"" + program.toUtf8() + "\"\n"));

        QCOMPARE(Autostart::disable(), std::nullopt);
        QVERIFY(!QFile::exists(Autostart::entryPath()));
        QCOMPARE(Autostart::status(), Autostart::Status::NotRegistered);
    }

    // An entry the user switched off counts as not registered; enabling replaces it.
    void hiddenEntries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nExec=x\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nHidden=true\nExec=x\n") << false;
        QTest::newRow("session switch off")
            << QByteArray("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n") << false;
        // Hidden=true under [Other] is ignored: only keys in the [Desktop Entry] group switch the
        // entry off.
        QTest::newRow("hidden in another group") << QByteArray("[Desktop Entry]\n[Other]\nHidden=true\n") << true;
    }

    void hiddenEntries()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        TestEnvironment env;
        QVERIFY(QDir().mkpath(Autostart::directory()));
        QFile file(Autostart::entryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QCOMPARE(Autostart::status(), enabled ? Autostart::Status::Enabled : Autostart::Status::NotRegistered);
        // enable() writes over whatever file is already in place, hidden or not, so status() then
        // reads Enabled in every row.
        QCOMPARE(Autostart::enable({QStringLiteral("/usr/bin/true")}), std::nullopt);
        QCOMPARE(Autostart::status(), Autostart::Status::Enabled);
    }

    // A folder that cannot be written gives a reason and leaves no entry.
    void unwritableFolder()
    {
        TestEnvironment env;
        // A file where the folder should be: no permission trick, so it fails for root too.
        QVERIFY(QDir().mkpath(env.configHome()));
        // Opening a file for writing at the directory's path creates an empty regular file named
        // autostart, so enable() cannot create the folder there.
        QFile blocker(Autostart::directory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::optional<QString> error = Autostart::enable({QStringLiteral("/usr/bin/true")});
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        // The failed enable() left no entry behind for status() to find.
        QCOMPARE(Autostart::status(), Autostart::Status::NotRegistered);
    }

    // Exec= quoting of the desktop-entry rules.
    void execValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringList{QStringLiteral("/usr/bin/trovel-nubi")}
                               << QStringLiteral("/usr/bin/trovel-nubi");
        QTest::newRow("space") << QStringList{QStringLiteral("/opt/a b/prog")} << QStringLiteral("\"/opt/a b/prog\"");
        // A percent sign is doubled but does not force quotes.
        QTest::newRow("percent") << QStringList{QStringLiteral("/opt/100%/prog")} << QStringLiteral("/opt/100%%/prog");
        // Worked example: the quote and dollar force quotes around the argument, and each gets two
        // backslashes before it in the value (four in the C++ literal); --flag stays bare.
        QTest::newRow("quote and dollar") << QStringList{QStringLiteral("/opt/\"$x\"/prog"), QStringLiteral("--flag")}
                                          << QStringLiteral("\"/opt/\\\\\"\\\\$x\\\\\"/prog\" --flag");
        // One backslash becomes four in the value, and the argument is quoted.
        QTest::newRow("backslash") << QStringList{QStringLiteral("/opt/a\\b")} << QStringLiteral("\"/opt/a\\\\\\\\b\"");
    }

    void execValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execValue(arguments), exec);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
