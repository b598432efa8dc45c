// Where a click in the panel takes a real dialog, on a private headless desktop (run through
// tests/desktop-session), and what the panel highlights meanwhile. A dialog that opens in its
// Recent view is driven to the folder or left in Recent, never to another folder (also when it
// cannot get there: a folder chooser that showed a folder goes back to it), and the panel
// highlights a folder only while the dialog shows it. KDE's dialogs are followed wherever their
// user takes them, but not to a folder only typed into their path box. GTK 4's Save dialog takes
// the very first click of ten fresh dialogs.

#include "NavigationDesktop.h"
#include "XTestInput.h"

#include <QTemporaryDir>

class TestNavigationReachOnDesktop : public QObject, NavigationDesktop
{
    Q_OBJECT

private slots:
    void initTestCase() { startDesktop(); }

    void cleanupTestCase() { m_desktop.stop(); }

    void dialogsInRecent_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<DialogMode>("mode");
        // The portal's Open form goes to a folder through its location field, which reaches
        // any folder: every click takes it there. Folder choosers are walked through listed
        // folders.
        QTest::addColumn<bool>("throughField");
        // Where the folders are: below the home folder (a folder chooser leaves Recent for the
        // home folder and is walked from there), or below the test's own folder.
        QTest::addColumn<bool>("belowHome");
        QTest::newRow("GTK 3 folder without a start") << DialogProgram::Zenity << DialogMode::Folder << false << false;
        QTest::newRow("portal open") << DialogProgram::Portal << DialogMode::Open << true << false;
        QTest::newRow("portal folder") << DialogProgram::Portal << DialogMode::Folder << false << false;
        QTest::newRow("portal folder below home") << DialogProgram::Portal << DialogMode::Folder << false << true;
    }
    void dialogsInRecent()
    {
        QFETCH(DialogProgram, program);
        QFETCH(DialogMode, mode);
        QFETCH(bool, throughField);
        QFETCH(bool, belowHome);
        const QString base = belowHome ? QStringLiteral("~/") : QString();
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        const QString first = folder(base + QStringLiteral("Target %1").arg(serial));
        const QString second = folder(base + QStringLiteral("Other %1").arg(serial));

        // A dialog that shows a folder first: the panel highlights it.
        {
            ExternalApp before;
            const AXElement shown = attach(before, DialogProgram::Zenity, DialogMode::Open, start,
                                           QStringLiteral("Before %1").arg(serial), true);
            QVERIFY(!shown.isNull());
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }));
            before.finish();
            QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
        }

        const QString title = QStringLiteral("Recent %1").arg(serial);
        ExternalApp app;
        const AXElement dialog =
            attach(app, program, mode, program == DialogProgram::Zenity ? QString() : start, title, false);
        QVERIFY(!dialog.isNull());
        QTest::qWait(600);
        const std::optional<QUrl> opened = dialogCurrentFolder(dialog, std::nullopt);
        if (opened) {
            qInfo("%s opened in %s, not in Recent", QTest::currentDataTag(), qPrintable(opened->toLocalFile()));
        } else {
            // No folder shown, none highlighted: not the folder of the dialog before.
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl(); }));

            // A folder the chooser never lists (below a hidden one) cannot be reached from
            // Recent by a walk: once the attempt is given up, the dialog is back in Recent, not
            // left in a folder on the way, and the panel (which highlighted the clicked folder)
            // shows none again. A location field takes the dialog there.
            const QString unlisted = m_desktop.folder(base + QStringLiteral(".Hidden %1/Beyond").arg(serial));
            const QUrl expected = throughField ? QUrl::fromLocalFile(unlisted) : QUrl();
            const qsizetype told = m_desktop.panel().reveals.size();
            QVERIFY(click(unlisted));
            std::optional<QUrl> shown;
            QVERIFY2(
                waitUntil(
                    [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)).value_or(QUrl()) == expected; },
                    10000),
                qPrintable(shown.value_or(QUrl()).toString()));
            QTest::qWait(1000);
            shown = dialogCurrentFolder(dialog, std::nullopt);
            QVERIFY2(shown.value_or(QUrl()) == expected, qPrintable(shown.value_or(QUrl()).toString()));
            QVERIFY(waitUntil([&] {
                return m_desktop.panel().reveals.size() > told && m_desktop.panel().reveals.last().first == expected;
            }));
            QVERIFY(app.isRunning());
            QVERIFY(app.readOutput().isEmpty());
        }

        for (const QString &target : {first, second}) {
            QVERIFY(click(target));
            QTest::qWait(800);
            const std::optional<QUrl> shown = dialogCurrentFolder(dialog, std::nullopt);
            // Driven to the folder, or left showing no folder; never anywhere else. Below the home
            // folder, which it lists on its way out of Recent, it gets there.
            QVERIFY2((!shown && !throughField && !belowHome) || shown == QUrl::fromLocalFile(target),
                     qPrintable(shown.value_or(QUrl()).toString()));
            // The panel highlights what the dialog shows, and nothing when it shows none.
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == shown.value_or(QUrl()); }));
            QVERIFY(app.isRunning());
            QVERIFY(app.readOutput().isEmpty());
            QCOMPARE(XTestInput::heldInput(), QString());
        }
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    // A folder chooser that shows a folder and cannot get to the clicked one (it lies below a
    // hidden folder, which the chooser never lists) is back in its folder once the attempt is
    // given up, not left in a folder on the way; the panel highlights that folder again.
    void aFolderChooserThatCannotGetThereGoesBack()
    {
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        const QString unlisted = m_desktop.folder(QStringLiteral(".Hidden %1/Beyond").arg(serial));
        ExternalApp app;
        const AXElement dialog =
            attach(app, DialogProgram::Zenity, DialogMode::Folder, start, QStringLiteral("Back %1").arg(serial), true);
        QVERIFY(!dialog.isNull());
        QTest::qWait(400);
        const qsizetype told = m_desktop.panel().reveals.size();
        // The navigation ends once the walk there and back is over.
        QSignalSpy finished(&m_desktop.companion().navigator(), &DialogNavigator::finished);
        m_desktop.panel().choose(QUrl::fromLocalFile(unlisted));
        // On its way: the walk leaves the start folder first.
        std::optional<QUrl> shown;
        QVERIFY2(waitUntil(
                     [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) != QUrl::fromLocalFile(start); }),
                 qPrintable(shown.value_or(QUrl()).toString()));
        QVERIFY2(
            waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(start); },
                      15000),
            qPrintable(shown.value_or(QUrl()).toString()));
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        QTest::qWait(1000);
        shown = dialogCurrentFolder(dialog, std::nullopt);
        QCOMPARE(shown, std::optional<QUrl>(QUrl::fromLocalFile(start)));
        QVERIFY(waitUntil([&] {
            return m_desktop.panel().reveals.size() > told
                && m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start);
        }));
        QVERIFY(app.isRunning());
        QVERIFY(app.readOutput().isEmpty());
        QCOMPARE(XTestInput::heldInput(), QString());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    // Text typed into KDE's path box moves the dialog only on Return: until then the panel keeps
    // highlighting the folder the dialog shows, not the one the text names.
    void kdePathBoxTypedWithoutReturn()
    {
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        const QString typedFolder = start + QStringLiteral("/sub");
        QDir().mkpath(typedFolder);
        ExternalApp app;
        const AXElement dialog =
            attach(app, DialogProgram::Kde, DialogMode::Open, start, QStringLiteral("Typed %1").arg(serial), true);
        QVERIFY(!dialog.isNull());
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }));
        QTest::qWait(400);

        // Ctrl+L puts the path box in edit mode; the text is appended to the start folder's path.
        XTestInput::keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value(); }));
        QTest::qWait(1500);
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));

        // Return takes the dialog there, and the panel follows.
        XTestInput::key("Return");
        QVERIFY(follows(typedFolder));

        // Back at the start folder, the folder just visited typed again: the box's list of
        // visited folders holds it, and still the dialog stays until Return.
        QTest::qWait(400);
        XTestInput::keyWith("Alt_L", "Left"); // Back
        QVERIFY(follows(start));
        QTest::qWait(400);
        XTestInput::keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value(); }));
        QTest::qWait(1500);
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));
        // A click in the file list takes the focus from the box without Return: the text stays
        // in the box, and the dialog where it was.
        const std::optional<QRectF> frame = axFrame(dialog);
        QVERIFY(frame);
        XTestInput::click(frame->center().toPoint());
        QTest::qWait(1500);
        QVERIFY(fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value());
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));
        XTestInput::keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("Return");
        QVERIFY(follows(typedFolder));
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    // A click while KDE's path box has the focus (the user opened it with Ctrl+L) takes the
    // dialog to the folder through that box: its keystroke would leave the focus where it is.
    // The Save dialog keeps its name.
    void kdePathBoxFocusedTakesTheClick_data()
    {
        QTest::addColumn<DialogMode>("mode");
        QTest::newRow("open") << DialogMode::Open;
        QTest::newRow("save") << DialogMode::Save;
    }
    void kdePathBoxFocusedTakesTheClick()
    {
        QFETCH(DialogMode, mode);
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        ExternalApp app;
        const AXElement dialog =
            attach(app, DialogProgram::Kde, mode, start, QStringLiteral("Focused box %1").arg(serial), true);
        QVERIFY(!dialog.isNull());
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }));
        const std::optional<AXElement> name =
            mode == DialogMode::Save ? fieldHolding(dialog, QStringLiteral("out.txt")) : std::nullopt;
        QCOMPARE(name.has_value(), mode == DialogMode::Save);

        XTestInput::keyWith("Control_L", "l");
        std::optional<AXElement> focused;
        QVERIFY(waitUntil([&] {
            focused =
                axElementAttribute(AccessibilityBackend::current().systemWideElement(), AXAttribute::FocusedUIElement);
            return focused && axStringAttribute(*focused, AXAttribute::Value) == start + QLatin1Char('/');
        }));
        for (const QString &target :
             {folder(QStringLiteral("Target %1").arg(serial)), folder(QStringLiteral("Other %1").arg(serial))}) {
            QVERIFY(click(target));
            QVERIFY(follows(target));
            QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(target));
            if (name)
                QCOMPARE(axStringAttribute(*name, AXAttribute::Value),
                         std::optional<QString>(QStringLiteral("out.txt")));
            QVERIFY(app.isRunning());
        }
        QVERIFY(app.readOutput().isEmpty());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    // Where KDE's dialog goes through its own controls the panel follows at once, also after
    // text typed into its path box was left without Return: a double click on a folder in its
    // list, its Back and Parent Folder buttons and its breadcrumb.
    void kdeDialogMovesFollowed()
    {
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Moves %1").arg(serial));
        const QString inner = start + QStringLiteral("/Inner");
        const QString sub = start + QStringLiteral("/sub");
        QDir().mkpath(sub);
        ExternalApp app;
        const AXElement dialog =
            attach(app, DialogProgram::Kde, DialogMode::Open, start, QStringLiteral("Moves %1").arg(serial), true);
        QVERIFY(!dialog.isNull());
        QTest::qWait(400);
        const std::optional<QRectF> dialogFrame = axFrame(dialog);
        QVERIFY(dialogFrame);
        // Clicks the element named `name` in one of `roles` within the dialog, the file list's
        // folders too.
        const auto clickOn = [&](const QStringList &roles, const QString &name, int clicks) {
            std::optional<QRectF> frame;
            int budget = 2000;
            walkAXTree(dialog, 0, budget, 20, [&](const AXElement &e, int) {
                if (frame)
                    return false;
                if (roles.contains(axStringAttribute(e, AXAttribute::Role).value_or(QString()))
                    && axStringAttribute(e, AXAttribute::Title) == name) {
                    frame = axFrame(e);
                    if (frame && !(frame->width() > 0 && dialogFrame->contains(frame->center())))
                        frame.reset();
                }
                return true;
            });
            if (!frame)
                return false;
            for (int i = 0; i < clicks; ++i)
                XTestInput::click(frame->center().toPoint());
            return true;
        };
        const QStringList items{AXRole::Cell, AXRole::Row};
        QVERIFY(clickOn(items, QStringLiteral("sub"), 2));
        QVERIFY(follows(sub));
        QVERIFY(clickOn({AXRole::Button}, QStringLiteral("Back"), 1));
        QVERIFY(follows(start));

        // Typed, then left for the name box: the dialog stays, and its list still moves it.
        XTestInput::keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, sub + QLatin1Char('/')).has_value(); }));
        QTest::qWait(500);
        QVERIFY(clickOn({AXRole::PopUpButton}, QStringLiteral("Name:"), 1));
        QTest::qWait(800);
        QCOMPARE(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QVERIFY(clickOn(items, QStringLiteral("Inner"), 2));
        QVERIFY(follows(inner));
        QVERIFY(clickOn({AXRole::Button}, QStringLiteral("Parent Folder"), 1));
        QVERIFY(follows(start));

        // Out of edit mode, the breadcrumb's button of the folder above.
        QVERIFY(clickOn({AXRole::CheckBox}, QStringLiteral("Edit mode"), 1));
        QTest::qWait(500);
        QVERIFY(clickOn({AXRole::Button}, QFileInfo(start).dir().dirName(), 1));
        QVERIFY(follows(QFileInfo(start).absolutePath()));
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    // KDE's folder chooser shows the folder chosen in its tree: moves there with the keyboard
    // and a click on another folder are followed, into a folder, to the next one and back up.
    void kdeFolderChooserTreeMovesFollowed()
    {
        const int serial = m_desktop.nextSerial();
        // The tree shows the whole file system down to the folder: kept out of the temporary
        // folder, where other programs (other tests) add and remove folders all the time, the
        // rows above it stay where they are while the test reads and clicks them.
        QTemporaryDir steady(QStringLiteral("/var/tmp/tn-tree-XXXXXX"));
        const QString start = steady.isValid() ? steady.filePath(QStringLiteral("Tree %1").arg(serial))
                                               : folder(QStringLiteral("Tree %1").arg(serial));
        const QString inner = start + QStringLiteral("/Inner");
        const QString zeta = start + QStringLiteral("/zeta");
        QVERIFY(QDir().mkpath(inner) && QDir().mkpath(zeta));
        ExternalApp app;
        const AXElement dialog =
            attach(app, DialogProgram::Kde, DialogMode::Folder, start, QStringLiteral("Tree %1").arg(serial), true);
        QVERIFY(!dialog.isNull());
        QTest::qWait(400);
        const std::optional<QRectF> dialogFrame = axFrame(dialog);
        QVERIFY(dialogFrame);
        // The frame of the tree's row named `name`, where it is in view.
        const auto rowFrame = [&](const QString &name) {
            std::optional<QRectF> frame;
            int budget = 4000;
            walkAXTree(dialog, 0, budget, 20, [&](const AXElement &e, int) {
                if (frame)
                    return false;
                if (axStringAttribute(e, AXAttribute::Role) == AXRole::Cell
                    && axStringAttribute(e, AXAttribute::Title) == name) {
                    frame = axFrame(e);
                    if (frame && !(frame->width() > 0 && dialogFrame->contains(frame->center())))
                        frame.reset();
                }
                return true;
            });
            return frame;
        };
        // A click on the start folder's row gives the tree the keyboard focus; a click opens or
        // closes a folder, so it is closed from here on whichever it was.
        const std::optional<QRectF> startRow = rowFrame(QFileInfo(start).fileName());
        QVERIFY(startRow);
        XTestInput::click(startRow->center().toPoint());
        QTest::qWait(800);
        QCOMPARE(m_desktop.companion().tracker().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        if (rowFrame(QStringLiteral("Inner"))) {
            XTestInput::key("Left");
            QTest::qWait(500);
        }
        const struct
        {
            const char *key;
            QString shown;
        } moves[] = {{"Right", start}, {"Down", inner}, {"Down", zeta}, {"Up", inner}, {"Up", start}, {"Down", inner}};
        for (const auto &move : moves) {
            XTestInput::key(move.key);
            QVERIFY2(follows(move.shown), move.key);
            // The tree lists the folder it opened a moment later; until then Down would go to
            // the folder after it.
            if (qstrcmp(move.key, "Right") == 0)
                QVERIFY(waitUntil([&] { return rowFrame(QStringLiteral("Inner")).has_value(); }));
        }
        // The rows move when other programs add or remove folders in the temporary folder the
        // tree shows above this one: a click that landed on another row, as the dialog shows
        // (and the companion follows), is made again where zeta's row is now.
        bool followed = false;
        for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
            const std::optional<QRectF> zetaRow = rowFrame(QStringLiteral("zeta"));
            QVERIFY(zetaRow);
            XTestInput::click(zetaRow->center().toPoint());
            followed = follows(zeta);
            if (!followed) {
                const std::optional<QUrl> shown = dialogCurrentFolder(dialog, std::nullopt);
                QVERIFY2(shown && shown != QUrl::fromLocalFile(zeta)
                             && m_desktop.companion().tracker().dialogFolder() == shown,
                         "the companion does not follow the dialog's folder");
            }
        }
        QVERIFY(followed);
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
    }

    void gtk4SaveTakesTheFirstClick()
    {
        for (int round = 0; round < 10; ++round) {
            const int serial = m_desktop.nextSerial();
            const QString start = folder(QStringLiteral("Start %1").arg(serial));
            const QString target = folder(QStringLiteral("Target %1").arg(serial));
            const QString title = QStringLiteral("GTK 4 save %1").arg(serial);
            ExternalApp app;
            const AXElement dialog = attach(app, DialogProgram::Gtk4, DialogMode::Save, start, title, true);
            QVERIFY2(!dialog.isNull(), qPrintable(QStringLiteral("round %1").arg(round)));
            QTest::qWait(400);
            QVERIFY(click(target));
            std::optional<QUrl> shown;
            QVERIFY2(waitUntil([&] {
                         return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(target);
                     }),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(shown.value_or(QUrl()).toString())));
            app.finish();
            QVERIFY(waitUntil([&] { return !m_desktop.companion().tracker().attachedDialog(); }));
        }
    }
};

QTEST_MAIN(TestNavigationReachOnDesktop)
#include "dtst_navigationreach.moc"
