// The tree of the real program (the executable the start script runs, beside a zenity dialog on a
// private headless desktop) follows what other programs do to the disk: a link that a file
// manager puts into the empty Favorites folder shows in the Favorites section (also one put
// there after the program started and before any dialog opened), and a folder that could not be
// read for a while (its permissions taken away) leaves the tree and comes back once it can be
// read again, and so do Home, the Favorites folder and a Favorites link's target themselves.
//
// Root reads folders whatever their permissions say: run as root, the program is started
// without the capabilities that let it (it stays root otherwise), so that it meets an
// unreadable folder as any user would.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "UserDefaults.h"
#include "XTestInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString screenshotPath(const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

void saveScreen(const QString &name)
{
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(screenshotPath(name)));
}

// The program's windows of the tray's icon size (xdotool).
QStringList trayIcons()
{
    QStringList icons;
    const auto run = [](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    };
    const QStringList windows =
        run({"search", "--onlyvisible", "--classname", "^trovel-nubi$"}).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        if (run({"getwindowgeometry", window}).contains(QStringLiteral("22x22")))
            icons.append(window);
    }
    return icons;
}

bool setMode(const QString &path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

} // namespace

class TestTreeFollowsDisk : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
    QString m_data;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    ExternalApp m_dialog;

    // The titles of the program's elements shown on screen, top to bottom.
    QStringList shownTitles() const
    {
        QList<QPair<int, QString>> shown;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            const std::optional<QRectF> frame = axFrame(element);
            if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                shown.append({int(frame->y()), axStringAttribute(element, AXAttribute::Title).value_or(QString())});
            return true;
        });
        std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList titles;
        for (const auto &[y, title] : std::as_const(shown))
            titles.append(title);
        return titles;
    }

    // The frame of the first element titled `title` shown on screen.
    std::optional<QRect> frameOf(const QString &title) const
    {
        std::optional<QRect> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            const std::optional<QRectF> frame = axFrame(element);
            if (!found && frame && frame->width() > 1 && frame->x() > -10000
                && axStringAttribute(element, AXAttribute::Title) == title)
                found = frame->toRect();
            return !found;
        });
        return found;
    }

    bool waitForShown(const QString &title, bool shown, int ms = 20000) const
    {
        return waitUntil([&] { return shownTitles().contains(title) == shown; }, ms);
    }

    QString favoritesFolder() const { return m_data + QStringLiteral("/Trovel Nubi/Favorites"); }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(QDir().mkpath(QStringLiteral(TROVEL_TEST_SCRATCH)));
        m_root = std::make_unique<QTemporaryDir>(QStringLiteral(TROVEL_TEST_SCRATCH "/treefollowsdisk-XXXXXX"));
        QVERIFY(m_root->isValid());
        m_home = m_root->filePath(QStringLiteral("home"));
        m_data = m_root->filePath(QStringLiteral("data"));
        const QString config = m_root->filePath(QStringLiteral("config"));
        for (const QString &path : {m_home + QStringLiteral("/Docs"), m_home + QStringLiteral("/Locked/inner"),
                                    m_root->filePath(QStringLiteral("elsewhere/Alpha")),
                                    m_root->filePath(QStringLiteral("elsewhere/Beta")), config, favoritesFolder()})
            QVERIFY(QDir().mkpath(path));
        // A user who keeps Favorites open: what the section holds shows as rows.
        {
            UserDefaults settings(UserDefaults::standardDomain(), config + QStringLiteral("/trovel-nubi"));
            settings.set(QStringLiteral("expandFavorites"), true);
            settings.flush();
        }

        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root->filePath(QStringLiteral("cache")));
        m_program.setEnvironment(environment);
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            QVERIFY2(!setpriv.isEmpty(),
                     "running as root, the test needs setpriv (util-linux) to take the program's "
                     "right to read every folder away");
            const QString dropped = QStringLiteral("-dac_override,-dac_read_search");
            QVERIFY(m_program.start(setpriv,
                                    {QStringLiteral("--inh-caps=") + dropped,
                                     QStringLiteral("--bounding-set=") + dropped, QStringLiteral("--"), program}));
        } else {
            QVERIFY(m_program.start(program, {}));
        }
        // Started: the icon is in the tray once the start-up, the reading of the sections
        // included, is over.
        QVERIFY2(waitUntil([] { return !trayIcons().isEmpty(); }, 40000), "no icon in the tray (TN_DESKTOP_TRAY)");
    }

    void cleanupTestCase()
    {
        if (!m_root)
            return;
        for (const QString &folder : {m_home + QStringLiteral("/Locked"), m_home, favoritesFolder(),
                                      m_root->filePath(QStringLiteral("elsewhere/Beta"))})
            setMode(folder, 0755);
        m_dialog.finish();
        m_program.finish();
        m_layers.reset();
    }

    // A file manager links a folder into the Favorites folder, empty until now, while no dialog
    // is open: the open Favorites section of the first panel shows it. A second link, made
    // while the panel is shown, shows too.
    void outsideLinksIntoEmptyFavoritesShow()
    {
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere/Alpha")),
                            favoritesFolder() + QStringLiteral("/Alpha")));
        QTest::qWait(1500); // the user opens a dialog a moment later
        QVERIFY(m_dialog.start(QStringLiteral("zenity"),
                               {QStringLiteral("--file-selection"), QStringLiteral("--title=Tree follows disk"),
                                QStringLiteral("--filename=") + m_home + QStringLiteral("/Docs/")}));
        QVERIFY2(waitForShown(QStringLiteral("Locked"), true, 40000), "the panel's tree never showed the home folder");
        const bool shown = waitForShown(QStringLiteral("Alpha"), true);
        saveScreen(QStringLiteral("tree-follows-disk-favorite.png"));
        QVERIFY2(shown, qPrintable(shownTitles().join(u',')));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere/Beta")),
                            favoritesFolder() + QStringLiteral("/Beta")));
        const bool second = waitForShown(QStringLiteral("Beta"), true);
        qInfo("a link made while the panel is shown showed after %lld ms", qint64(clock.elapsed()));
        QVERIFY2(second, qPrintable(shownTitles().join(u',')));
        const QStringList titles = shownTitles();
        QVERIFY2(titles.indexOf(QStringLiteral("Favorites")) < titles.indexOf(QStringLiteral("Alpha"))
                     && titles.indexOf(QStringLiteral("Alpha")) < titles.indexOf(QStringLiteral("Home")),
                 qPrintable(titles.join(u',')));
    }

    // The folder's permissions are taken away, and something changes inside it (which has the
    // program read it again, in vain): its row goes. Once it can be read again, it comes back.
    void folderReadableAgainComesBack()
    {
        const QString locked = m_home + QStringLiteral("/Locked");
        QVERIFY(shownTitles().contains(QStringLiteral("Locked")));
        QVERIFY(setMode(locked, 0));
        QFile change(locked + QStringLiteral("/changed"));
        QVERIFY(change.open(QIODevice::WriteOnly));
        change.close();
        const bool gone = waitForShown(QStringLiteral("Locked"), false);
        saveScreen(QStringLiteral("tree-follows-disk-unreadable.png"));
        QVERIFY2(gone, qPrintable(shownTitles().join(u',')));

        QVERIFY(setMode(locked, 0755));
        const bool back = waitForShown(QStringLiteral("Locked"), true);
        saveScreen(QStringLiteral("tree-follows-disk-readable-again.png"));
        QVERIFY2(back, qPrintable(shownTitles().join(u',')));
        // It is read anew: its disclosure, left of the row's cell, opens it.
        const std::optional<QRect> row = frameOf(QStringLiteral("Locked"));
        QVERIFY(row);
        XTestInput::click(QPoint(row->left() - 8, row->center().y()));
        QVERIFY2(waitForShown(QStringLiteral("inner"), true), qPrintable(shownTitles().join(u',')));

        // Taken away and given back again and again, quicker than the program follows: it ends
        // shown, as the folder ends readable.
        for (int round = 0; round < 6; ++round) {
            QVERIFY(setMode(locked, 0));
            QTest::qWait(round * 150);
            QVERIFY(setMode(locked, 0755));
        }
        QTest::qWait(2000); // the last change reaches the program (its monitor batches for 0.7 s)
        QVERIFY2(waitForShown(QStringLiteral("Locked"), true), qPrintable(shownTitles().join(u',')));
    }

    // The roots of what the tree shows, not only folders inside them: Home, the Favorites folder
    // and a Favorites link's target lose their permissions, something changes inside each, and
    // their rows go; once each can be read again its rows come back, with what changed. No
    // parent listing of the tree would notice: each is followed through its own changes.
    void rootsReadableAgainComeBack()
    {
        struct Root
        {
            QString folder;
            QString row;  // a row that shows the root's content
            QString made; // made inside while it could not be read
            bool link;    // `made` is a link to a folder (the Favorites folder holds links)
        };
        const QString elsewhere = m_root->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/Gamma")));
        const Root roots[] = {
            {m_home, QStringLiteral("Docs"), QStringLiteral("Made in Home"), false},
            {favoritesFolder(), QStringLiteral("Alpha"), QStringLiteral("Gamma"), true},
            {elsewhere + QStringLiteral("/Beta"), QStringLiteral("Beta"), QStringLiteral("Made in Beta"), false},
        };
        for (const Root &root : roots) {
            QVERIFY2(waitForShown(root.row, true), qPrintable(root.row + u':' + shownTitles().join(u',')));
            QVERIFY(setMode(root.folder, 0));
            if (root.link)
                QVERIFY(QFile::link(elsewhere + u'/' + root.made, root.folder + u'/' + root.made));
            else
                QVERIFY(QDir().mkpath(root.folder + u'/' + root.made));
            const bool gone = waitForShown(root.row, false);
            saveScreen(QStringLiteral("tree-follows-disk-root-unreadable.png"));
            QVERIFY(setMode(root.folder, 0755));
            QVERIFY2(gone, qPrintable(root.folder + u':' + shownTitles().join(u',')));

            QElapsedTimer clock;
            clock.start();
            const bool back = waitForShown(root.row, true);
            qInfo("%s came back %lld ms after it could be read again", qPrintable(root.folder),
                  qint64(clock.elapsed()));
            saveScreen(QStringLiteral("tree-follows-disk-root-readable-again.png"));
            QVERIFY2(back, qPrintable(root.folder + u':' + shownTitles().join(u',')));
        }
        // What was made in Home and in the Favorites folder meanwhile shows too.
        QVERIFY2(waitForShown(QStringLiteral("Made in Home"), true), qPrintable(shownTitles().join(u',')));
        QVERIFY2(waitForShown(QStringLiteral("Gamma"), true), qPrintable(shownTitles().join(u',')));
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestTreeFollowsDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "dtst_treefollowsdisk.moc"
