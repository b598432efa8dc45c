#pragma once

// What the companion's desktop tests share: a DialogCompanion at work on the private headless
// desktop (tests/desktop-session) with a RecordingPanel for its panel, a folder for the test's
// fixtures, and the steps every such test takes with a real dialog.

#include "AccessibilityHelpers.h"
#include "CompanionActivation.h"
#include "DesktopApps.h"
#include "DesktopLayers.h"
#include "DialogCompanion.h"
#include "DialogTracker.h"
#include "GoToFolderField.h"
#include "RecordingPanel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

class CompanionDesktop
{
public:
    // Reaches the accessibility bus, turns the desktop's accessibility on and starts the
    // companion, with `panels` making its panels (a RecordingPanel when none is given). Call
    // from initTestCase() after checking insideDesktopSession(); a failure is recorded on the
    // calling test (see QTest::currentTestFailed()).
    void start(CompanionPanelFactory panels = {})
    {
        QVERIFY(m_dir.isValid());
        m_layers = std::make_unique<DesktopLayers>();
        QVERIFY2(m_layers->atspi().isConnected(), "the accessibility bus cannot be reached");
        // Asking for the permission turns the desktop's accessibility on.
        AccessibilityBackend::current().isProcessTrustedWithPrompt(true);
        QVERIFY(waitUntil([] { return AccessibilityBackend::current().isProcessTrusted(); }));
        m_goToFolder = std::make_unique<GoToFolderField>(m_layers->atspi(), m_layers->keystrokes());
        m_companion = std::make_unique<DialogCompanion>(panels ? std::move(panels) : RecordingPanel::factory(m_panel),
                                                        m_layers->atspi(), m_layers->keystrokes(), m_goToFolder.get());
        m_companion->activation().updateRunningState();
        QVERIFY(m_companion->tracker().isRunning());
    }

    void stop()
    {
        m_companion.reset();
        m_goToFolder.reset();
        m_layers.reset();
    }

    DialogCompanion &companion() { return *m_companion; }
    const DialogCompanion &companion() const { return *m_companion; }
    RecordingPanel::Record &panel() { return *m_panel; }

    // A new number for the folders and titles of one test row.
    int nextSerial() { return ++m_serial; }

    // A folder, made now, below the test's own folder, or below the home folder when `relative`
    // starts with "~" (the desktop session's home: a temporary folder).
    QString folder(const QString &relative)
    {
        const QString path =
            relative.startsWith(QLatin1Char('~')) ? QDir::homePath() + relative.mid(1) : m_dir.filePath(relative);
        QDir().mkpath(path);
        return QDir::cleanPath(path);
    }

    // The first element below `dialog` that `matches`, looking at most `budget` elements and
    // `maxDepth` levels deep, and not inside tables, outlines and lists (their rows are many).
    static std::optional<AXElement> findInDialog(const AXElement &dialog, int budget, int maxDepth,
                                                 const std::function<bool(const AXElement &)> &matches)
    {
        std::optional<AXElement> found;
        walkAXTree(dialog, 0, budget, maxDepth, [&](const AXElement &e, int) {
            if (found)
                return false;
            if (matches(e))
                found = e;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    // A click on `target` in the panel a moment after the dialog appeared (as a user would, not
    // while the dialog lists its first folder); whether the navigation ended within `ms`.
    bool chooseFolder(const QString &target, int ms)
    {
        QTest::qWait(400);
        QSignalSpy finished(&m_companion->navigator(), &DialogNavigator::finished);
        m_panel->choose(QUrl::fromLocalFile(target));
        return finished.wait(ms) || finished.count() > 0;
    }

    // After `settleMs`: the dialog is still open and answered nothing, `name` (the Save
    // dialog's name field, if any) still holds `typed`, and the companion is still attached.
    // A failure is recorded on the calling test.
    void verifyStillOpen(ExternalApp &app, const AXElement &dialog, const std::optional<AXElement> &name,
                         const QString &typed, int settleMs)
    {
        QTest::qWait(settleMs);
        QVERIFY(app.isRunning());
        QCOMPARE(app.readOutput(), QByteArray());
        QVERIFY(dialog.copyAttributeValue(AXAttribute::Role).ok());
        if (name) {
            std::optional<QString> value;
            QVERIFY2(waitUntil([&] { return (value = axStringAttribute(*name, AXAttribute::Value)) == typed; }, 4000),
                     qPrintable(value.value_or(QStringLiteral("<none>"))));
        }
        QVERIFY(m_companion->tracker().attachedDialog());
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DesktopLayers> m_layers;
    std::unique_ptr<GoToFolderField> m_goToFolder;
    std::shared_ptr<RecordingPanel::Record> m_panel = std::make_shared<RecordingPanel::Record>();
    std::unique_ptr<DialogCompanion> m_companion;
    int m_serial = 0;
};
