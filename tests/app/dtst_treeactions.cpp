// The user's actions on the rows of the program's own panel: the real program (the executable
// the start script runs) beside a zenity dialog on a private headless desktop, driven through
// real X input. Right-clicking a folder shows its menu; the red colour tags the folder and its
// row shows the dot; Add to Favorites makes the link and the Favorites section shows it, and
// dragging that favourite above another stores the new order; Copy as Path fills the clipboard;
// Open Terminal at Folder and Open in Finder start the desktop's programs (fakes of the test's
// own, from desktop entries in the program's private XDG folders) at the folder; a volume row's
// eject button asks the disk service (the test answers as UDisks2 on its own bus) and the row
// goes; hovering an options-bar button shows its tooltip although the panel is never active; a
// row dragged away and dropped nowhere leaves the dialog and the highlight where they were; and
// a folder made while no dialog was open, after a change in the settings window (opened from the
// tray's menu) had replaced the panel, shows in the next panel's tree; and a terminal or file
// manager that cannot be started is told in a notice.
//
// The volume is a small file system on a loop device, mounted inside a mount namespace that
// only the test and the programs it starts share; without the rights for that (not root, no
// namespaces) the eject test is skipped and says why.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "Preferences.h"
#include "TagColorRow.h"
#include "TagEditing.h"
#include "TreeRowLayout.h"
#include "UserDefaults.h"
#include "XTestInput.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The volume, mounted by main() before Qt starts threads (a thread-less process alone may
// enter a new mount namespace).
struct Volume
{
    QString mountPoint; // empty when there is none
    QString device;     // "/dev/loopN"
    QString problem;    // why there is none
};
Volume g_volume;

const char *const volumeName = "TNSTICK";

// Mounts a fresh ext4 file system from a loop device at /mnt/TNSTICK, in a mount namespace of
// this process (and of what it starts). Nothing of it is seen outside; the loop device is given
// back when the namespace ends.
void prepareVolume()
{
    if (qEnvironmentVariableIsEmpty("TN_DESKTOP_SESSION"))
        return;
    const auto fail = [](const QString &what) {
        g_volume.problem = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    };
    if (geteuid() != 0) {
        g_volume.problem = QStringLiteral("mounting a volume needs root");
        return;
    }
    if (unshare(CLONE_NEWNS) != 0)
        return fail(QStringLiteral("no mount namespace"));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(QStringLiteral("mounts cannot be made private"));
    // A folder of our own for the mount point, so that nothing is made in the real /mnt.
    if (mount("tn-volumes", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=755") != 0)
        return fail(QStringLiteral("no tmpfs on /mnt"));
    const QByteArray mountPoint = QByteArray("/mnt/") + volumeName;
    if (mkdir(mountPoint.constData(), 0755) != 0)
        return fail(QStringLiteral("no mount point"));
    const QByteArray scratch = TROVEL_TEST_SCRATCH;
    QDir().mkpath(QString::fromLocal8Bit(scratch));
    const QByteArray image = scratch + "/volume-" + QByteArray::number(getpid()) + ".img";
    const QByteArray make = "mkfs.ext4 -q -F -L " + QByteArray(volumeName) + " '" + image + "' 4M >/dev/null 2>&1";
    const QByteArray attach = "mount -o loop,nosuid,nodev '" + image + "' " + mountPoint + " >/dev/null 2>&1";
    const bool mounted = std::system(make.constData()) == 0 && std::system(attach.constData()) == 0;
    // The loop device keeps the file's blocks; its name goes now.
    unlink(image.constData());
    if (!mounted) {
        g_volume.problem = QStringLiteral("mkfs.ext4 or mount -o loop failed");
        return;
    }
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : info.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf("-");
            if (fields.size() > 4 && fields.at(4) == mountPoint && dash > 0 && dash + 2 < fields.size())
                g_volume.device = QString::fromLocal8Bit(fields.at(dash + 2));
        }
    }
    g_volume.mountPoint = QString::fromLocal8Bit(mountPoint);
}

// The disk service as far as the program's eject asks it: the device of a mounted file system,
// unmounting it (for real, in the test's mount namespace) and the drive it sits on (none: a loop
// device). Every call is recorded.
class FakeDiskService final : public QDBusVirtualObject
{
public:
    QStringList calls;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        calls.append(message.path() + u' ' + message.interface() + u'.' + message.member());
        const QString block =
            QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QFileInfo(g_volume.device).fileName();
        if (message.member() == QLatin1String("ResolveDevice") && !message.arguments().isEmpty()) {
            const QVariantMap spec = qdbus_cast<QVariantMap>(message.arguments().first());
            QList<QDBusObjectPath> found;
            if (spec.value(QStringLiteral("path")).toString() == g_volume.device)
                found.append(QDBusObjectPath(block));
            connection.send(message.createReply(QVariant::fromValue(found)));
        } else if (message.member() == QLatin1String("Unmount") && message.path() == block) {
            const QByteArray where = g_volume.mountPoint.toLocal8Bit();
            if (umount2(where.constData(), 0) == 0 || (errno == EBUSY && umount2(where.constData(), MNT_DETACH) == 0))
                connection.send(message.createReply());
            else
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                                                         QString::fromLocal8Bit(std::strerror(errno))));
        } else if (message.member() == QLatin1String("Get")) {
            // The block device's drive: none.
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))))));
        } else {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        }
        return true;
    }
};

QString screenshotPath(const QString &name)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

QImage grabScreen(const QRect &area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Pixels of a red tag dot: strongly red, little green and blue.
int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 170 && c.green() < 110 && c.blue() < 110)
                ++count;
        }
    }
    return count;
}

void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// The pixels of a selection's highlight (a strong blue, unlike the grey rows) in `image`.
int highlightPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 150 && c.blue() - c.red() > 60)
                ++count;
        }
    }
    return count;
}

// Runs a command line tool (xdotool) to its end and answers what it printed.
QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestTreeActionsOnDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root{QStringLiteral(TROVEL_TEST_SCRATCH "/treeactions-XXXXXX")};
    QString m_home;
    QString m_config;
    QString m_data;
    QString m_records;
    QString m_elsewhere;
    std::unique_ptr<DesktopLayers> m_layers;
    FakeDiskService m_disks;
    bool m_disksRegistered = false;
    ExternalApp m_program;
    ExternalApp m_dialog;

    struct Element
    {
        QString role;
        QString title;
        QRect frame;
    };

    // What the program shows on the accessibility bus: every element with a frame on screen.
    QList<Element> shownElements() const
    {
        QList<Element> elements;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            const std::optional<QRectF> frame = axFrame(element);
            if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                elements.append({axStringAttribute(element, AXAttribute::Role).value_or(QString()),
                                 axStringAttribute(element, AXAttribute::Title).value_or(QString()), frame->toRect()});
            return true;
        });
        return elements;
    }

    // What the program shows, for a failure's message.
    QString shownTitles() const
    {
        QStringList titles;
        for (const Element &element : shownElements())
            titles.append(QStringLiteral("%1 \"%2\" %3,%4")
                              .arg(element.role, element.title)
                              .arg(element.frame.x())
                              .arg(element.frame.y()));
        return titles.join(QStringLiteral("; "));
    }

    // The frames of the elements titled `title`, top to bottom.
    QList<QRect> framesTitled(const QString &title) const
    {
        QList<QRect> frames;
        for (const Element &element : shownElements()) {
            if (element.title == title)
                frames.append(element.frame);
        }
        std::sort(frames.begin(), frames.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
        return frames;
    }

    // The frame of the `index`-th element titled `title` from the top, once shown.
    std::optional<QRect> waitForFrame(const QString &title, int index = 0, int ms = 15000) const
    {
        std::optional<QRect> found;
        waitUntil(
            [&] {
                const QList<QRect> frames = framesTitled(title);
                if (frames.size() > index)
                    found = frames.at(index);
                return found.has_value();
            },
            ms);
        return found;
    }

    // The X window of the test's dialog. xdotool's search gives nothing when a window goes away
    // while it walks the windows (another one closing, on a busy machine): it is asked again.
    QString dialogWindow()
    {
        QString window;
        waitUntil(
            [&] {
                window = runTool(QStringLiteral("xdotool"),
                                 {"search", "--onlyvisible", "--pid", QString::number(m_dialog.pid())})
                             .section(u'\n', 0, 0);
                return !window.isEmpty();
            },
            10000);
        return window;
    }

    // Opens the tray's menu with a click on the program's icon and chooses "Settings…".
    void openSettingsFromTheTray()
    {
        // The program's icon in the tray: its one window of the tray's size.
        QString icon;
        const QStringList windows =
            runTool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--classname", "^trovel-nubi$"})
                .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            if (runTool(QStringLiteral("xdotool"), {"getwindowgeometry", window}).contains(QStringLiteral("22x22")))
                icon = window;
        }
        QVERIFY2(!icon.isEmpty(), "no icon in the tray (TN_DESKTOP_TRAY)");
        runTool(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "11", "11", "click", "1"});
        QVERIFY2(waitUntil([&] { return !XTestInput::popupWindows(m_program.pid()).isEmpty(); }, 10000),
                 "the tray's menu did not open");
        QTest::qWait(300);
        runTool(QStringLiteral("xdotool"), {"key", "ctrl+comma"}); // "Settings…"
    }

    QString projects() const { return m_home + QStringLiteral("/Projects"); }
    QString favoritesFolder() const { return m_data + QStringLiteral("/Trovel Nubi/Favorites"); }

    // Right-clicks the home folder "Projects" (its last row: a favourite of it stands above) and
    // answers the menu's window once it is shown. (A menu is a pop-up, which the program does
    // not list on the accessibility bus: the X server tells where it is.)
    std::optional<QRect> openMenu()
    {
        if (!waitForFrame(QStringLiteral("Projects")))
            return std::nullopt;
        const QRect home = framesTitled(QStringLiteral("Projects")).constLast();
        XTestInput::click(home.center(), 3);
        std::optional<QRect> menu;
        waitUntil(
            [&] {
                const QList<QRect> popups = XTestInput::popupWindows(m_program.pid());
                if (!popups.isEmpty())
                    menu = popups.first();
                return menu.has_value();
            },
            5000);
        if (menu)
            QTest::qWait(300); // laid out and painted
        return menu;
    }

    // Chooses the item at `position` (1 for the first) of the open menu with the keyboard.
    void chooseMenuItem(int position)
    {
        for (int i = 0; i < position; ++i) {
            XTestInput::key("Down");
            QTest::qWait(60);
        }
        XTestInput::key("Return");
        waitUntil([&] { return XTestInput::popupWindows(m_program.pid()).isEmpty(); }, 3000);
    }

    void closeMenu()
    {
        XTestInput::key("Escape");
        waitUntil([&] { return XTestInput::popupWindows(m_program.pid()).isEmpty(); }, 3000);
    }

    // The stored settings of the program, read anew.
    QVariant storedSetting(const QString &key) const
    {
        UserDefaults store(UserDefaults::standardDomain(), m_config + QStringLiteral("/trovel-nubi"));
        return store.object(key);
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(QStringLiteral("home"));
        m_config = m_root.filePath(QStringLiteral("config"));
        m_data = m_root.filePath(QStringLiteral("data"));
        m_records = m_root.filePath(QStringLiteral("records"));
        m_elsewhere = m_root.filePath(QStringLiteral("elsewhere"));
        for (const QString &path : {projects(), m_home + QStringLiteral("/Docs"),
                                    m_elsewhere + QStringLiteral("/Alpha"), m_config, m_records, favoritesFolder()})
            QVERIFY(QDir().mkpath(path));
        // One favourite already: the one a new favourite is dragged above.
        QVERIFY(QFile::link(m_elsewhere + QStringLiteral("/Alpha"), favoritesFolder() + QStringLiteral("/Alpha")));

        // The fake terminal and file manager write down where they were started and with what.
        const QString terminal = m_records + QStringLiteral("/fake-terminal");
        writeFile(terminal, "#!/bin/sh\npwd >> '" + m_records.toLocal8Bit() + "/terminal.log'\n", true);
        const QString files = m_records + QStringLiteral("/fake-files");
        writeFile(files, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_records.toLocal8Bit() + "/files.log'\n", true);
        const QString applications = m_data + QStringLiteral("/applications");
        writeFile(applications + QStringLiteral("/tn-fake-terminal.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Fake Terminal\nCategories=System;TerminalEmulator;\nExec="
                      + terminal.toLocal8Bit() + "\n");
        writeFile(applications + QStringLiteral("/tn-fake-files.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Fake Files\nMimeType=inode/directory;\nExec="
                      + files.toLocal8Bit() + " %U\n");
        writeFile(m_config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ninode/directory=tn-fake-files.desktop\n");

        // The user's choices: the fake terminal, and Favorites in their own order.
        {
            UserDefaults settings(UserDefaults::standardDomain(), m_config + QStringLiteral("/trovel-nubi"));
            settings.set(QStringLiteral("terminalAppPath"), applications + QStringLiteral("/tn-fake-terminal.desktop"));
            settings.set(QStringLiteral("reorderFavorites"), true);
            settings.flush();
        }

        // The program's system bus is this session's bus, where the test is the disk service.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        m_disksRegistered =
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &m_disks, QDBusConnection::SubPath)
            && bus.registerService(QStringLiteral("org.freedesktop.UDisks2"));
        QVERIFY(m_disksRegistered);

        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
        m_program.setEnvironment(environment);
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
        QVERIFY(m_program.start(program, {}));

        QVERIFY(m_dialog.start(QStringLiteral("zenity"),
                               {QStringLiteral("--file-selection"), QStringLiteral("--title=Tree actions"),
                                QStringLiteral("--filename=") + m_home + QStringLiteral("/Docs/")}));
        // The panel stands beside the dialog with the dialog's folder revealed in Home.
        QVERIFY2(waitForFrame(QStringLiteral("Projects"), 0, 40000), "the panel's tree never showed the home folder");
        QTest::qWait(500);
        QVERIFY(
            grabScreen(QGuiApplication::primaryScreen()->geometry()).save(screenshotPath("tree-actions-panel.png")));
        // The user opens the Favorites section by its disclosure, left of the row's cell.
        const std::optional<QRect> favorites = waitForFrame(QStringLiteral("Favorites"));
        QVERIFY(favorites);
        XTestInput::click(QPoint(favorites->left() - 8, favorites->center().y()));
        QVERIFY2(waitForFrame(QStringLiteral("Alpha")), qPrintable(shownTitles()));
    }

    void cleanupTestCase()
    {
        m_dialog.finish();
        m_program.finish();
        if (m_disksRegistered) {
            QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
            QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"),
                                                           QDBusConnection::UnregisterTree);
        }
        m_layers.reset();
    }

    // The menu's items, top to bottom: Open in Finder, Open Terminal at Folder, Add to
    // Favorites, Copy, Copy as Path and the colour row (the screenshot shows them; the tests
    // below choose each and see what it did).
    void rightClickShowsTheFolderMenu()
    {
        const std::optional<QRect> menu = openMenu();
        QVERIFY2(menu, "no menu after a right click on a folder row");
        QVERIFY2(menu->height() > 6 * 18 && menu->width() >= TagMenuView::defaultWidth,
                 qPrintable(QStringLiteral("a menu of %1x%2").arg(menu->width()).arg(menu->height())));
        const QRect row = framesTitled(QStringLiteral("Projects")).constLast();
        QVERIFY(grabScreen(menu->united(row).adjusted(-10, -10, 10, 10)).save(screenshotPath("tree-actions-menu.png")));
        closeMenu();
    }

    void redColourTagsTheFolder()
    {
        const QUrl folder = QUrl::fromLocalFile(projects());
        const auto row = [&] { return framesTitled(QStringLiteral("Projects")).constLast(); };
        const int untagged = redPixels(grabScreen(row()));

        for (const bool tagging : {true, false}) {
            const std::optional<QRect> menu = openMenu();
            QVERIFY(menu);
            // The colour row is the menu's last row, red its first colour.
            const QPoint red(menu->left() + 2 + TagMenuView::buttonX(0, menu->width() - 4, false)
                                 + TagMenuButton::side / 2,
                             menu->bottom() - 2 - TagMenuButton::side / 2);
            XTestInput::click(red);
            QVERIFY2(waitUntil([&] { return readFolderTags(folder).tags.colorNumbers.contains(6) == tagging; }, 5000),
                     tagging ? "the folder did not get the red tag" : "the red tag stayed");
            closeMenu();
            QTest::qWait(300);
            const QImage shot = grabScreen(row());
            shot.save(screenshotPath(tagging ? "tree-actions-red-tag.png" : "tree-actions-red-tag-removed.png"));
            if (tagging)
                QVERIFY2(redPixels(shot) >= untagged + 12, "the row shows no red dot");
            else
                QVERIFY2(redPixels(shot) <= untagged + 2, "the red dot stayed");
        }
    }

    void copyAsPathFillsTheClipboard()
    {
        QGuiApplication::clipboard()->clear();
        QVERIFY(openMenu());
        chooseMenuItem(5);
        QVERIFY2(waitUntil([&] { return QGuiApplication::clipboard()->text() == projects(); }, 5000),
                 qPrintable(QGuiApplication::clipboard()->text()));
    }

    void openTerminalAtFolder()
    {
        QVERIFY(openMenu());
        chooseMenuItem(2);
        const QString log = m_records + QStringLiteral("/terminal.log");
        QVERIFY2(waitUntil([&] { return readText(log).trimmed() == QFileInfo(projects()).canonicalFilePath(); }, 10000),
                 qPrintable(readText(log)));
    }

    void openInFinder()
    {
        QVERIFY(openMenu());
        chooseMenuItem(1);
        const QString log = m_records + QStringLiteral("/files.log");
        // The desktop's launcher hands a local folder over as its path or as its URL.
        const auto given = [&] {
            const QString text = readText(log).trimmed();
            const QString path = text.startsWith(QLatin1String("file:")) ? QUrl(text).toLocalFile() : text;
            return QFileInfo(path).canonicalFilePath();
        };
        QVERIFY2(waitUntil([&] { return given() == QFileInfo(projects()).canonicalFilePath(); }, 10000),
                 qPrintable(readText(log)));
    }

    void addToFavoritesAndDragAboveAnother()
    {
        QVERIFY(openMenu());
        chooseMenuItem(3);
        const QFileInfo link(favoritesFolder() + QStringLiteral("/Projects"));
        QVERIFY(waitUntil([&] { return QFileInfo(link.filePath()).isSymLink(); }, 5000));
        QVERIFY(QFileInfo(link.filePath()).isSymLink());
        QCOMPARE(QFileInfo(QFileInfo(link.filePath()).symLinkTarget()).canonicalFilePath(),
                 QFileInfo(projects()).canonicalFilePath());
        // The Favorites section, above Home, shows it.
        QVERIFY2(waitUntil([&] { return framesTitled(QStringLiteral("Projects")).size() == 2; }, 5000),
                 "the Favorites section does not show the new favourite");
        QRect favorite = framesTitled(QStringLiteral("Projects")).first();
        QRect alpha = framesTitled(QStringLiteral("Alpha")).first();
        QVERIFY(alpha.top() < favorite.top());
        QTest::qWait(300);
        QVERIFY(grabScreen(alpha.united(favorite).adjusted(-10, -40, 10, 10))
                    .save(screenshotPath("tree-actions-favorite-added.png")));

        // Dragged onto Alpha, it takes Alpha's place.
        XTestInput::pressMoveRelease(favorite.center(), alpha.center());
        const auto storedOrder = [&] {
            const QVariant value = storedSetting(QStringLiteral("favoritesOrder"));
            return value.typeId() == QMetaType::QByteArray ? QString::fromUtf8(value.toByteArray()) : value.toString();
        };
        QVERIFY2(waitUntil(
                     [&] {
                         const QString order = storedOrder();
                         const qsizetype moved = order.indexOf(QStringLiteral("Favorites/Projects"));
                         const qsizetype other = order.indexOf(QStringLiteral("Favorites/Alpha"));
                         return moved >= 0 && other > moved;
                     },
                     5000),
                 qPrintable(storedOrder()));
        QVERIFY(waitUntil(
            [&] {
                const QList<QRect> projects = framesTitled(QStringLiteral("Projects"));
                const QList<QRect> alphas = framesTitled(QStringLiteral("Alpha"));
                return projects.size() == 2 && !alphas.isEmpty() && projects.first().top() < alphas.first().top();
            },
            5000));
        favorite = framesTitled(QStringLiteral("Projects")).first();
        alpha = framesTitled(QStringLiteral("Alpha")).first();
        QTest::qWait(300);
        QVERIFY(grabScreen(alpha.united(favorite).adjusted(-10, -40, 10, 10))
                    .save(screenshotPath("tree-actions-favorite-moved.png")));
    }

    void ejectButtonEjectsTheVolume()
    {
        if (g_volume.mountPoint.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no volume to eject: ") + g_volume.problem));
        const QString name = QString::fromLatin1(volumeName);
        const std::optional<QRect> row = waitForFrame(name);
        QVERIFY2(row, "the volume has no row");
        // The button's place in the row, as the row lays it out (a top-level row below another).
        TreeRowLayout::CellInput input;
        input.cell = QRectF(*row);
        input.fontSize = Preferences::doubleSetting(QStringLiteral("fontSize"), 0);
        input.spacedSection = true;
        input.hasEjectButton = true;
        const QRectF button = TreeRowLayout::cellGeometry(input).eject;
        QVERIFY(!button.isEmpty());
        QTest::qWait(300);
        QVERIFY(grabScreen(row->adjusted(0, -4, 0, 4)).save(screenshotPath("tree-actions-volume.png")));

        XTestInput::click(button.center().toPoint());
        QVERIFY2(
            waitUntil([&] { return m_disks.calls.join(u'\n').contains(QStringLiteral("Filesystem.Unmount")); }, 10000),
            qPrintable(m_disks.calls.join(u'\n')));
        QVERIFY(m_disks.calls.first().endsWith(QStringLiteral("Manager.ResolveDevice")));
        QVERIFY2(waitUntil([&] { return framesTitled(name).isEmpty(); }, 10000), "the volume's row stayed");
    }

    void optionsBarButtonShowsItsTooltip()
    {
        const QString title = QStringLiteral("Show Hidden Folders");
        const std::optional<QRect> button = waitForFrame(title);
        QVERIFY(button);
        QCOMPARE(framesTitled(QStringLiteral("Show Packages and Apps")).size(), 0);
        XTestInput::moveTo(button->center() + QPoint(0, -200));
        QTest::qWait(300);
        QVERIFY(XTestInput::popupWindows(m_program.pid()).isEmpty());
        XTestInput::moveTo(button->center());
        // The tooltip is a pop-up window of its own beside the pointer.
        std::optional<QRect> tip;
        waitUntil(
            [&] {
                const QList<QRect> popups = XTestInput::popupWindows(m_program.pid());
                if (!popups.isEmpty())
                    tip = popups.first();
                return tip.has_value();
            },
            5000);
        QVERIFY2(tip, "no tooltip");
        QVERIFY2((tip->center() - button->center()).manhattanLength() < 200,
                 qPrintable(QStringLiteral("a pop-up at %1,%2").arg(tip->x()).arg(tip->y())));
        QTest::qWait(200);
        QVERIFY(grabScreen(button->united(*tip).adjusted(-20, -20, 20, 20))
                    .save(screenshotPath("tree-actions-tooltip.png")));
    }

    // A folder's row pressed and dragged away, dropped nowhere, chooses nothing: the dialog stays
    // where it is, the highlight goes back to the dialog's folder, and a click on the row then
    // drives the dialog there.
    void aRowDraggedAwayChoosesNothing()
    {
        const auto row = [&](const QString &title) {
            const QList<QRect> frames = framesTitled(title);
            return frames.isEmpty() ? QRect() : frames.constLast();
        };
        const auto highlighted = [&](const QString &title) {
            const QRect frame = row(title);
            return !frame.isEmpty() && highlightPixels(grabScreen(frame)) > frame.width() * frame.height() / 3;
        };
        // What the dialog shows: its path bar names the folder it is in.
        const auto dialogShowsProjects = [&] {
            bool found = false;
            int budget = 3000;
            walkAXTree(AccessibilityBackend::current().applicationElement(m_dialog.pid()), 0, budget, 30,
                       [&](const AXElement &element, int) {
                           if (axStringAttribute(element, AXAttribute::Title) == QLatin1String("Projects"))
                               found = true;
                           return !found;
                       });
            return found;
        };
        const bool docsShown = waitUntil([&] { return highlighted(QStringLiteral("Docs")); }, 5000);
        QVERIFY2(docsShown, "the panel does not highlight the dialog's folder");
        QVERIFY(!dialogShowsProjects());

        const QPoint from = row(QStringLiteral("Projects")).center();
        XTestInput::pressMoveRelease(from, from + QPoint(0, 160));
        QVERIFY2(
            waitUntil([&] { return highlighted(QStringLiteral("Docs")) && !highlighted(QStringLiteral("Projects")); },
                      5000),
            "after the drag the panel highlights another folder than the dialog's");
        QTest::qWait(500);
        QVERIFY2(!dialogShowsProjects(), "a drag drove the dialog");

        XTestInput::click(row(QStringLiteral("Projects")).center());
        QVERIFY2(waitUntil(dialogShowsProjects, 10000), "a click after the drag did not drive the dialog");
        QVERIFY(waitUntil([&] { return highlighted(QStringLiteral("Projects")); }, 5000));
    }

    // The user opens the settings from the tray and changes how the tree looks: the panel, now
    // beside no dialog, is dropped, to be built anew. A folder made in Home meanwhile is in the
    // tree of the next panel, although no tree showed Home when it was made.
    void nextPanelShowsAFolderMadeWhileItWasGone()
    {
        openSettingsFromTheTray();
        if (QTest::currentTestFailed())
            return;
        const std::optional<QRect> appearance = waitForFrame(QStringLiteral("Appearance"));
        QVERIFY2(appearance, qPrintable(shownTitles()));
        XTestInput::click(appearance->center());
        const std::optional<QRect> bold = waitForFrame(QStringLiteral("Show top-level nodes in bold"));
        QVERIFY2(bold, qPrintable(shownTitles()));
        XTestInput::click(bold->center());
        QVERIFY2(waitUntil([&] { return storedSetting(QStringLiteral("boldTreeNodes")).toBool(); }, 5000),
                 "the switch did not change the setting");
        QTest::qWait(300);

        const QString made = QStringLiteral("Made meanwhile");
        QVERIFY(QDir(m_home).mkdir(made));
        QTest::qWait(1500); // the change reaches the program (its monitor batches for 0.7 s)
        runTool(QStringLiteral("xdotool"), {"key", "ctrl+w"});
        const QString dialog = dialogWindow();
        QVERIFY(!dialog.isEmpty());
        runTool(QStringLiteral("xdotool"), {"windowactivate", dialog});
        QVERIFY2(waitForFrame(QStringLiteral("Projects"), 0, 20000), "no panel came back beside the dialog");
        const bool shown = waitForFrame(made, 0, 10000).has_value();
        QVERIFY(grabScreen(QGuiApplication::primaryScreen()->geometry())
                    .save(screenshotPath("tree-actions-made-meanwhile.png")));
        QVERIFY2(shown, qPrintable(shownTitles()));
    }

    // Open Terminal at Folder whose terminal cannot be started, and Open in Finder whose file
    // manager cannot be, each say why in a notice; the user closes it and goes back to the
    // dialog.
    void aFailedOpeningSaysWhy()
    {
        const QString applications = m_data + QStringLiteral("/applications");
        const QString terminalEntry = applications + QStringLiteral("/tn-fake-terminal.desktop");
        const QString working = readText(terminalEntry);
        writeFile(terminalEntry,
                  "[Desktop Entry]\nType=Application\nName=Fake Terminal\nExec=" + m_records.toLocal8Bit()
                      + "/no-such-terminal\n");
        writeFile(applications + QStringLiteral("/tn-broken-files.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Broken Files\nMimeType=inode/directory;\nExec="
                      + m_records.toLocal8Bit() + "/no-such-files %U\n");
        writeFile(m_config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ninode/directory=tn-broken-files.desktop\n");
        const QString dialog = dialogWindow();

        struct Case
        {
            int item;
            QString said;
            const char *picture;
        };
        const Case cases[] = {
            {2, QStringLiteral("The terminal app “tn-fake-terminal.desktop” could not be started."),
             "tree-actions-terminal-failed.png"},
            {1, QStringLiteral("“Projects” could not be opened in the file manager."),
             "tree-actions-finder-failed.png"},
        };
        for (const Case &failure : cases) {
            runTool(QStringLiteral("xdotool"), {"windowactivate", dialog});
            QVERIFY2(waitForFrame(QStringLiteral("Projects"), 0, 20000), "no panel beside the dialog");
            QVERIFY(openMenu());
            chooseMenuItem(failure.item);
            const std::optional<QRect> notice = waitForFrame(failure.said, 0, 20000);
            QVERIFY2(notice, qPrintable(shownTitles()));
            QTest::qWait(300);
            QVERIFY(grabScreen(QGuiApplication::primaryScreen()->geometry()).save(screenshotPath(failure.picture)));
            const std::optional<QRect> close = waitForFrame(QStringLiteral("Close"));
            QVERIFY2(close, qPrintable(shownTitles()));
            XTestInput::click(close->center());
            QVERIFY2(waitUntil([&] { return framesTitled(failure.said).isEmpty(); }, 10000), "the notice stayed");
        }
        writeFile(terminalEntry, working.toUtf8());
        writeFile(m_config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ninode/directory=tn-fake-files.desktop\n");
    }

    // The user changes a setting while the settings folder cannot take it (a file stands in its
    // place): the window says so under its title, the change is kept, and once the folder is
    // back it is saved by itself and the notice goes.
    void theSettingsWindowSaysWhileSettingsCannotBeSaved()
    {
        openSettingsFromTheTray();
        if (QTest::currentTestFailed())
            return;
        const std::optional<QRect> appearance = waitForFrame(QStringLiteral("Appearance"));
        QVERIFY2(appearance, qPrintable(shownTitles()));
        XTestInput::click(appearance->center());
        const std::optional<QRect> bold = waitForFrame(QStringLiteral("Show top-level nodes in bold"));
        QVERIFY2(bold, qPrintable(shownTitles()));

        const QString folder = m_config + QStringLiteral("/trovel-nubi");
        const QString away = m_config + QStringLiteral("/trovel-nubi-away");
        QVERIFY(QDir().rename(folder, away));
        writeFile(folder, "not a folder");
        XTestInput::click(bold->center());
        const QString notice = QStringLiteral("Settings cannot be saved (the folder %1 cannot be made). Your changes "
                                              "are kept and saved as soon as they can be.")
                                   .arg(folder);
        const bool said = waitForFrame(notice, 0, 20000).has_value();
        QVERIFY(grabScreen(QGuiApplication::primaryScreen()->geometry())
                    .save(screenshotPath("settings-cannot-be-saved.png")));
        QVERIFY2(said, qPrintable(shownTitles()));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(away, folder));
        QVERIFY2(waitUntil([&] { return !storedSetting(QStringLiteral("boldTreeNodes")).toBool(); }, 30000),
                 "the change was not saved once the folder was back");
        QVERIFY2(waitUntil([&] { return framesTitled(notice).isEmpty(); }, 15000), qPrintable(shownTitles()));
        runTool(QStringLiteral("xdotool"), {"key", "ctrl+w"});
    }
};

int main(int argc, char *argv[])
{
    prepareVolume();
    QApplication app(argc, argv);
    TestTreeActionsOnDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "dtst_treeactions.moc"
