// The real program's threads on a private headless desktop: showing the panel's tree beside a
// zenity dialog lists, sorts and probes folders on worker threads, and once the program idles
// those threads end while the panel stays shown. Prints the program's thread count before the
// dialog opens, as soon as the panel shows the tree and after a minute idle, with the names of
// the threads still there. More than 16 after the minute is a failure (a bound on what an idle
// program holds, not a timing).

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// The threads of process `pid` by name, as the kernel lists them.
QMap<QString, int> threadNames(pid_t pid)
{
    QMap<QString, int> names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            ++names[QString::fromUtf8(comm.readAll().trimmed())];
    }
    return names;
}

int total(const QMap<QString, int> &names)
{
    int sum = 0;
    for (const int count : names)
        sum += count;
    return sum;
}

QString describe(const QMap<QString, int> &names)
{
    QStringList parts;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        parts.append(it.value() > 1 ? QStringLiteral("%1 x%2").arg(it.key()).arg(it.value()) : it.key());
    return parts.join(QStringLiteral(", "));
}

QString load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : QString();
}

} // namespace

class TestIdleThreads : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<DesktopLayers> m_layers;
    ExternalApp m_program;
    ExternalApp m_dialog;

    // Whether the program shows an element titled `title` on screen.
    bool showsTitle(const QString &title) const
    {
        bool found = false;
        const AXElement app = AccessibilityBackend::current().applicationElement(m_program.pid());
        int budget = 3000;
        walkAXTree(app, 0, budget, 14, [&](const AXElement &element, int) {
            if (found)
                return false;
            if (axStringAttribute(element, AXAttribute::Title) == title) {
                const std::optional<QRectF> frame = axFrame(element);
                found = frame && frame->width() > 1 && frame->height() > 1 && frame->x() > -10000;
            }
            return true;
        });
        return found;
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_root.isValid());
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));
    }

    void cleanupTestCase()
    {
        m_dialog.finish();
        m_program.finish();
        m_layers.reset();
    }

    void fewThreadsStayOnceIdleWithThePanelShown()
    {
        const QString home = m_root.filePath(QStringLiteral("home"));
        const QString data = m_root.filePath(QStringLiteral("data"));
        for (const char *folder : {"Projects/one", "Projects/two", "Docs/inner", "Music"})
            QVERIFY(QDir().mkpath(home + u'/' + QLatin1String(folder)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        m_program.setEnvironment(environment);
        QVERIFY(m_program.start(
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi")), {}));
        const pid_t pid = m_program.pid();

        // Started: the Favorites folder is made once the settings are read; then a moment for
        // the rest of the start-up to settle.
        QVERIFY2(waitUntil([&] { return QFileInfo::exists(data + QStringLiteral("/Trovel Nubi/Favorites")); }, 30000),
                 "the program did not start");
        QTest::qWait(2000);
        const QMap<QString, int> before = threadNames(pid);

        QVERIFY(m_dialog.start(QStringLiteral("zenity"),
                               {QStringLiteral("--file-selection"), QStringLiteral("--title=Idle threads"),
                                QStringLiteral("--filename=") + home + QStringLiteral("/Docs/")}));
        QVERIFY2(waitUntil([&] { return showsTitle(QStringLiteral("Projects")); }, 40000),
                 "the panel's tree never showed the home folder");
        const QMap<QString, int> shown = threadNames(pid);

        QTest::qWait(60000);
        const QMap<QString, int> idle = threadNames(pid);
        std::printf("threads of the program: %d before the dialog, %d as the panel shows its tree, %d after 60 s "
                    "idle with the panel shown; load %s\n  as shown: %s\n  idle: %s\n",
                    total(before), total(shown), total(idle), qPrintable(load()), qPrintable(describe(shown)),
                    qPrintable(describe(idle)));
        std::fflush(stdout);

        QVERIFY(m_program.isRunning());
        QVERIFY2(showsTitle(QStringLiteral("Projects")), "the panel went while idle");
        QVERIFY2(total(idle) <= 16, qPrintable(describe(idle)));
    }
};

QTEST_MAIN(TestIdleThreads)
#include "dtst_idlethreads.moc"
