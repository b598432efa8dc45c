// A click on a folder of a share that stopped answering: the real program (the executable the
// start script runs) beside a zenity Save dialog on a private headless desktop, driven through
// real X input. The share is a FUSE file system whose server never answers (every stat, open or
// listing in it waits for good), mounted over a folder the panel shows, in a mount namespace that
// only the test and the programs it starts share. After the click the panel keeps answering
// the accessibility bus, the dialog stays where it was, and a click on a folder that answers
// still takes the dialog there. Without the rights for it (not root, no /dev/fuse, no
// namespaces) the test is skipped and says why.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "XTestInput.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Why no share can be made here; empty when one can. Decided by main() before Qt starts threads
// (a thread-less process alone may enter a new mount namespace).
QString g_noShare;

void prepareNamespace()
{
    if (qEnvironmentVariableIsEmpty("TN_DESKTOP_SESSION"))
        return;
    if (geteuid() != 0) {
        g_noShare = QStringLiteral("mounting a file system needs root");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        g_noShare = QStringLiteral("no /dev/fuse");
        return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_noShare = QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A FUSE file system at `mountPoint` whose server never reads a request: whatever asks it
// anything waits until it is taken away (the connection closed, the mount detached).
class StalledShare
{
public:
    explicit StalledShare(const QString &mountPoint)
        : m_mountPoint(QFile::encodeName(mountPoint))
    {
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("tn-stalled", m_mountPoint.constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StalledShare()
    {
        if (m_fd < 0)
            return;
        // Closing the connection fails every call still waiting on it; then the mount goes.
        ::close(m_fd);
        ::umount2(m_mountPoint.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_fd >= 0; }

private:
    QByteArray m_mountPoint;
    int m_fd = -1;
};

} // namespace

class TestStalledShareOnDesktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;

    // The frame of the panel's row titled `title`; none when the panel does not answer or shows
    // no such row.
    std::optional<QRect> rowFrame(const QString &title) const
    {
        std::optional<QRect> found;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (axStringAttribute(element, AXAttribute::Title) == title) {
                const std::optional<QRectF> frame = axFrame(element);
                if (frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000)
                    found = frame->toRect();
            }
            return true;
        });
        return found;
    }

    static QString shownBy(const AXElement &dialog)
    {
        return dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()).toLocalFile();
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        if (!g_noShare.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no share that stops answering can be made: ") + g_noShare));
        QVERIFY(QDir().mkpath(QStringLiteral(TROVEL_TEST_SCRATCH)));
        m_root = std::make_unique<QTemporaryDir>(QStringLiteral(TROVEL_TEST_SCRATCH "/stalledshare-XXXXXX"));
        QVERIFY(m_root->isValid());
        m_home = m_root->filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root->filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root->filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root->filePath(QStringLiteral("cache")));
        m_program.setEnvironment(environment);
        QVERIFY(m_program.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")), {}));
    }

    void cleanupTestCase()
    {
        m_program.finish();
        m_layers.reset();
    }

    void aFolderOnAShareThatStoppedAnsweringLeavesTheDialogAlone()
    {
        const QString base = m_home + QStringLiteral("/Work");
        const QString start = base + QStringLiteral("/Start"), answering = base + QStringLiteral("/Answering"),
                      stalled = base + QStringLiteral("/Stalled Share");
        for (const QString &path : {start, answering, stalled})
            QVERIFY(QDir().mkpath(path));
        ExternalApp app;
        const DialogLaunch launch =
            dialogLaunch(DialogProgram::Zenity, DialogMode::Save, start, QStringLiteral("Stalled share"));
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement dialog =
            waitForWindow(AccessibilityBackend::current(), app.pid(), QStringLiteral("Stalled share"), 30000);
        QVERIFY2(!dialog.isNull(), "the dialog did not open");
        QVERIFY2(waitUntil([&] { return rowFrame(QStringLiteral("Stalled Share")).has_value(); }, 30000),
                 "the panel shows no row for the share");
        QTest::qWait(400);
        QCOMPARE(shownBy(dialog), start);

        // The share stops answering while the panel shows it.
        StalledShare share(stalled);
        QVERIFY2(share.isMounted(), qPrintable(QString::fromLocal8Bit(std::strerror(errno))));
        const std::optional<QRect> row = rowFrame(QStringLiteral("Stalled Share"));
        QVERIFY(row);
        XTestInput::click(row->center());

        // The panel answers throughout, and the dialog stays where it was.
        QElapsedTimer watching;
        watching.start();
        while (watching.elapsed() < 3000) {
            QVERIFY2(rowFrame(QStringLiteral("Answering")).has_value(), "the panel stopped answering");
            QTest::qWait(200);
        }
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stalled-share-click.png"))));
        QVERIFY2(dialog.copyAttributeValue(AXAttribute::Role).ok(), "the dialog closed");
        QCOMPARE(shownBy(dialog), start);

        // A folder that answers still takes the dialog there.
        const std::optional<QRect> other = rowFrame(QStringLiteral("Answering"));
        QVERIFY(other);
        XTestInput::click(other->center());
        QString shown;
        QVERIFY2(waitUntil([&] { return (shown = shownBy(dialog)) == answering; }, 20000), qPrintable(shown));
        QVERIFY(m_program.isRunning());
        app.finish();
    }
};

int main(int argc, char *argv[])
{
    prepareNamespace();
    QApplication app(argc, argv);
    TestStalledShareOnDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "dtst_stalledshare.moc"
