// The companion against real dialogs of other programs on a private headless desktop (run
// through tests/desktop-session): it attaches to zenity's and a Qt program's Open and Save
// dialogs, drives them to another folder with real keystrokes and accessibility writes, keeps
// the name typed into a Save dialog, takes a folder-choosing dialog to the folder without
// choosing it, never makes a dialog answer, and detaches when they close.

#include "AccessibilityHelpers.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "RecordingPanel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestDialogCompanionOnDesktop : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DesktopLayers> m_layers;
    std::shared_ptr<RecordingPanel::Record> m_panel = std::make_shared<RecordingPanel::Record>();
    std::unique_ptr<DialogCompanion> m_companion;
    int m_serial = 0;

    QString folder(const QString &relative)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(path);
        return QDir::cleanPath(path);
    }

    // The dialog's name field: GTK's Save entry, or the Qt dialog's "File name:".
    std::optional<AXElement> nameField(const AXElement &dialog)
    {
        std::optional<AXElement> found;
        int budget = 400;
        walkAXTree(dialog, 0, budget, 10, [&](const AXElement &e, int) {
            if (found)
                return false;
            if (axStringAttribute(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField")
                || (axStringAttribute(e, AXAttribute::Role) == AXRole::TextField
                    && axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:")))
                found = e;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_dir.isValid());
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        // Asking for the permission turns the desktop's accessibility on.
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));
        m_companion = std::make_unique<DialogCompanion>(RecordingPanel::factory(m_panel));
        m_companion->updateRunningState();
        QVERIFY(m_companion->isRunning());
    }

    void cleanupTestCase()
    {
        m_companion.reset();
        m_layers.reset();
    }

    void navigatesRealDialogs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("mode");   // open, save, dir
        QTest::addColumn<QString>("target"); // below the test's folder
        QTest::newRow("zenity open") << QStringLiteral("zenity") << QStringLiteral("open")
                                     << QStringLiteral("target %1/inner");
        QTest::newRow("zenity save") << QStringLiteral("zenity") << QStringLiteral("save")
                                     << QStringLiteral("target %1/inner");
        // A folder chooser goes up to a common folder first, then down; or straight down.
        QTest::newRow("zenity folder, elsewhere")
            << QStringLiteral("zenity") << QStringLiteral("dir") << QStringLiteral("target %1/inner");
        QTest::newRow("zenity folder, below")
            << QStringLiteral("zenity") << QStringLiteral("dir") << QStringLiteral("start %1/deeper/deepest");
        QTest::newRow("qt open") << QStringLiteral("qt") << QStringLiteral("open") << QStringLiteral("target %1/inner");
        QTest::newRow("qt save") << QStringLiteral("qt") << QStringLiteral("save") << QStringLiteral("target %1/inner");
    }
    void navigatesRealDialogs()
    {
        QFETCH(QString, program);
        QFETCH(QString, mode);
        QFETCH(QString, target);
        const QString start = folder(QStringLiteral("start %1").arg(++m_serial));
        target = folder(target.arg(m_serial));
        // A decoy: a folder chooser lists the folder it leaves for a moment, and this one holds a
        // folder named like the first one on the way to the target.
        folder(QStringLiteral("start %1/target %1").arg(m_serial));
        const QString title = QStringLiteral("Companion %1").arg(m_serial);
        const QString typed = QStringLiteral("typed name %1.txt").arg(m_serial);

        ExternalApp app;
        if (program == QLatin1String("zenity")) {
            QStringList args{QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
            if (mode == QLatin1String("save"))
                args << QStringLiteral("--save") << QStringLiteral("--filename=") + start + QLatin1Char('/') + typed;
            else
                args << QStringLiteral("--filename=") + start + QLatin1Char('/');
            if (mode == QLatin1String("dir"))
                args << QStringLiteral("--directory");
            QVERIFY(app.start(QStringLiteral("zenity"), args));
        } else {
            QVERIFY(app.start(qtDialogHelperPath(), {mode, start, title}));
        }

        // Attached once it appears, with the panel beside it and the folder revealed.
        QVERIFY2(waitUntil([&] { return m_companion->dialogFolder() == QUrl::fromLocalFile(start); }),
                 qPrintable(m_companion->dialogFolder().value_or(QUrl()).toString()));
        const AXElement dialog = *m_companion->attachedDialog();
        QVERIFY(m_panel->visible);
        QVERIFY(!m_panel->placements.isEmpty());
        QCOMPARE(m_panel->reveals.last().first, QUrl::fromLocalFile(start));

        std::optional<AXElement> name = nameField(dialog);
        if (mode == QLatin1String("save")) {
            QVERIFY(name);
            if (program == QLatin1String("qt"))
                QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
            QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        }

        // A user clicks a folder a moment after the dialog appeared, not while it lists its first.
        QTest::qWait(400);
        QSignalSpy finished(m_companion.get(), &DialogCompanion::navigationFinished);
        m_panel->onChoose(QUrl::fromLocalFile(target));
        // The verification ends at the latest 5.3 s after Return, plus the time its reads take.
        QVERIFY(finished.wait(15000) || finished.count() > 0);
        const QUrl expected = QUrl::fromLocalFile(target);
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == expected; }, 3000),
                 qPrintable(shown.value_or(QUrl()).toString()));
        QVERIFY(waitUntil([&] { return m_panel->reveals.last().first == expected; }, 3000));

        // The dialog is still open and answered nothing (a folder chooser would print the folder
        // it chose), and the typed name is still there.
        QTest::qWait(300);
        QVERIFY(app.isRunning());
        QCOMPARE(app.readOutput(), QByteArray());
        QVERIFY(dialog.copyAttributeValue(AXAttribute::Role).ok());
        if (mode == QLatin1String("save")) {
            std::optional<QString> value;
            QVERIFY2(waitUntil([&] { return (value = axStringAttribute(*name, AXAttribute::Value)) == typed; }, 4000),
                     qPrintable(value.value_or(QStringLiteral("<none>"))));
        }
        QVERIFY(m_companion->attachedDialog());

        // Closing it detaches and hides the panel.
        app.finish();
        QVERIFY(waitUntil([&] { return !m_companion->attachedDialog(); }, 5000));
        QVERIFY(!m_panel->visible);
    }
};

QTEST_MAIN(TestDialogCompanionOnDesktop)
#include "dtst_dialogcompanion.moc"
