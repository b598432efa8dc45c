// Standard error of the real program (the executable the start script runs) while its panel
// stands beside a GTK 4 file dialog on a private headless desktop, without the debug log: the
// accessibility library's warning about the elements GTK 4 does not hand over in one call stays
// off it, and the program's own message about the missing tray (this desktop has none) is there.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "FileDialogPrograms.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestQuietStandardError : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<DesktopLayers> m_layers;

    // Whether some element of the program titled `title` is shown on screen.
    static bool shows(qint64 pid, const QString &title)
    {
        bool found = false;
        const AXElement app = AccessibilityBackend::current().applicationElement(pid_t(pid));
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            const std::optional<QRectF> frame = axFrame(element);
            if (frame && frame->width() > 1 && frame->x() > -10000
                && axStringAttribute(element, AXAttribute::Title) == title)
                found = true;
            return !found;
        });
        return found;
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(QDir().mkpath(QStringLiteral(TROVEL_TEST_SCRATCH)));
        m_root = std::make_unique<QTemporaryDir>(QStringLiteral(TROVEL_TEST_SCRATCH "/quietstderr-XXXXXX"));
        QVERIFY(m_root->isValid());
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));
    }

    void cleanupTestCase() { m_layers.reset(); }

    void gtk4DialogLeavesNoLibraryWarning()
    {
        const QString home = m_root->filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Docs")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TROVEL_NUBI_DEBUG"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root->filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root->filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root->filePath(QStringLiteral("cache")));
        const QString errors = m_root->filePath(QStringLiteral("stderr.txt"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setStandardErrorFile(errors);
        program.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")),
                      {});
        QVERIFY(program.waitForStarted(10000));

        const DialogLaunch launch = dialogLaunch(DialogProgram::Gtk4, DialogMode::Open, home + QStringLiteral("/Docs"),
                                                 QStringLiteral("Quiet stderr"));
        ExternalApp dialog;
        dialog.setEnvironment(launch.environment);
        QVERIFY(dialog.start(launch.program, launch.arguments));
        // The panel stands beside the dialog with the dialog's folder revealed: the program has
        // read the dialog through the library.
        const bool attached = waitUntil([&] { return shows(program.processId(), QStringLiteral("Docs")); }, 40000);
        QTest::qWait(1500); // what the library prints on the way reaches the file
        dialog.finish();
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QVERIFY2(attached, "the panel never showed the dialog's folder");

        QFile file(errors);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(!written.contains("GetItems") && !written.contains("dbind-WARNING"), written.constData());
        QVERIFY2(written.contains("no system tray"), written.constData());
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestQuietStandardError test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "dtst_quietstderr.moc"
