// The application that opens folders, as the desktop's association files choose it: the
// precedence of the files and of their groups, entries that are not installed, and the name the
// tree's menu shows.
#include "MimeApps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One file of the fixture: a path below the temporary folder and its text.
using Files = QList<QPair<QString, QString>>;

// Builds a desktop entry that claims the folder type. Every fixture application uses it, so they
// differ only in their Name, and that name is what the tests compare.
QString entry(const QString &name)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nName[de]=Dateien\nExec=fm %U\n"
                          "MimeType=inode/directory;\n")
        .arg(name);
}

} // namespace

class MimeAppsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Creates any missing parent folders, then overwrites the file. A failed QVERIFY here returns
    // only from this helper, but the failure is already recorded for the running test.
    void write(const QString &relative, const QString &text)
    {
        const QString path = m_dir.filePath(relative);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

private slots:
    // Runs before every data row. It wipes the temporary folder so no row's files are left for the
    // next one, and the XDG variables point every config and data lookup into that folder.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // removeRecursively also deletes the temporary folder itself, so it has to be created
        // again before anything is written into it.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("etc"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("usr"))));
        // The desktop list has two names. The "desktop's own list" row depends on the GNOME part
        // to pick gnome-mimeapps.list.
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        // Installed: three file managers, one of them the user's own.
        write(QStringLiteral("usr/applications/org.gnome.Nautilus.desktop"), entry(QStringLiteral("Files")));
        // This entry sits in a subfolder, so its id becomes "kde-dolphin.desktop", as the rows
        // that expect "Dolphin" use it.
        write(QStringLiteral("usr/applications/kde/dolphin.desktop"), entry(QStringLiteral("Dolphin")));
        write(QStringLiteral("data/applications/thunar.desktop"), entry(QStringLiteral("Thunar File Manager")));
    }

    // Each row lists files to write and the name expected back. An empty name means no application
    // was chosen.
    void choosesTheFileManager_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("name");

        const QString defaults = QStringLiteral("[Default Applications]\ninode/directory=%1\n");
        QTest::newRow("none") << Files{} << QString();
        QTest::newRow("system default") << Files{{"etc/mimeapps.list", defaults.arg("org.gnome.Nautilus.desktop")}}
                                        << "Files";
        QTest::newRow("the user's over the system's")
            << Files{{"etc/mimeapps.list", defaults.arg("org.gnome.Nautilus.desktop")},
                     {"config/mimeapps.list", defaults.arg("thunar.desktop")}}
            << "Thunar File Manager";
        QTest::newRow("the desktop's own list first")
            << Files{{"config/mimeapps.list", defaults.arg("thunar.desktop")},
                     {"config/gnome-mimeapps.list", defaults.arg("org.gnome.Nautilus.desktop")}}
            << "Files";
        // Defaults are a semicolon-separated list. The first id that is installed wins, so the
        // missing "gone.desktop" is skipped.
        QTest::newRow("a default not installed is passed over")
            << Files{{"config/mimeapps.list", defaults.arg("gone.desktop;kde-dolphin.desktop;")}} << "Dolphin";
        // Only the exact key "inode/directory" in a default or added group counts. Removed
        // Associations never picks an application.
        QTest::newRow("other types and groups do not count")
            << Files{{"config/mimeapps.list",
                      "[Default Applications]\ninode/directory-x=thunar.desktop\n"
                      "text/plain=thunar.desktop\n[Removed Associations]\n"
                      "inode/directory=thunar.desktop\n"}}
            << QString();
        QTest::newRow("an added association without defaults")
            << Files{{"usr/applications/mimeapps.list", "[Added Associations]\ninode/directory=thunar.desktop;\n"}}
            << "Thunar File Manager";
        // A default, even one in the lowest-ranked system folder, beats an added association in
        // the user's own file.
        QTest::newRow("a default anywhere beats an association")
            << Files{{"config/mimeapps.list", "[Added Associations]\ninode/directory=thunar.desktop;\n"},
                     {"usr/applications/mimeapps.list", defaults.arg("kde-dolphin.desktop")}}
            << "Dolphin";
        // The cache is read only when no list names anything. The first installed id in its list
        // wins.
        QTest::newRow("the cache last")
            << Files{{"usr/applications/mimeinfo.cache",
                      "[MIME Cache]\ninode/directory=kde-dolphin.desktop;org.gnome.Nautilus.desktop;\n"}}
            << "Dolphin";
        // An id that would reach outside the application folders names nothing.
        QTest::newRow("an id with a path")
            << Files{{"config/mimeapps.list", defaults.arg("../../data/x.desktop")}} << QString();
    }

    void choosesTheFileManager()
    {
        QFETCH(Files, files);
        QFETCH(QString, name);
        for (const auto &[path, text] : files)
            write(path, text);
        // An empty result is compared as an empty QString, which matches the rows that expect no
        // choice.
        QCOMPARE(MimeApps::fileManagerName(), name);
    }
};

QTEST_GUILESS_MAIN(MimeAppsTest)
#include "tst_mimeapps.moc"
