// A navigation leaves a real dialog as the user left it, on a private headless desktop (run
// through tests/desktop-session): after two clicks in a row on folders in the panel, a Save
// dialog shows the second folder, its completion pop-up is closed (it would hold the pointer and
// eat the user's next click), and the typed name comes back with the selection the user had. A
// dialog that opens in its Recent view is driven to the folder or left in Recent, never to
// another folder (also when it cannot get there: a folder chooser that showed a folder goes back
// to it), and the panel highlights a folder only while the dialog shows it. GTK 4's Save dialog takes the very first
// click of ten fresh dialogs.

#include "AccessibilityHelpers.h"
#include "CompanionDesktop.h"
#include "DesktopApps.h"
#include "DialogCompanion.h"
#include "DialogRecognition.h"
#include "FileDialogPrograms.h"
#include "RecordingPanel.h"
#include "XTestInput.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(DialogProgram)
Q_DECLARE_METATYPE(DialogMode)

namespace {

// Whether another program holds the pointer (an open pop-up does), asked as a user's click would
// find it: by trying to take it for a moment. Empty when nothing holds it. (At the end of the
// file: Xlib's macros clash with the accessibility names.)
QString heldInput();

// Presses `key` while `modifier` (Control_L, Alt_L) is held, on the real keyboard.
void keyWith(const char *modifier, const char *key);

} // namespace

class TestNavigationLeftoversOnDesktop : public QObject
{
    Q_OBJECT

private:
    CompanionDesktop m_desktop;

    // A folder below the test's own folder, with a folder and a file whose names begin like
    // the typed name: a name entry holding the folder offers them for completion.
    QString folder(const QString &relative)
    {
        const QString path = m_desktop.folder(relative);
        QDir().mkpath(path + QStringLiteral("/Inner"));
        QFile file(path + QStringLiteral("/in-") + QFileInfo(path).fileName() + QStringLiteral(".txt"));
        file.open(QIODevice::WriteOnly);
        return path;
    }

    // The name field of a Save dialog: the one holding `text`, or Qt's "File name:".
    std::optional<AXElement> fieldHolding(const AXElement &dialog, const QString &text)
    {
        std::optional<AXElement> found;
        int budget = 600;
        walkAXTree(dialog, 0, budget, 16, [&](const AXElement &e, int) {
            if (found)
                return false;
            const std::optional<QString> role = axStringAttribute(e, AXAttribute::Role);
            // Qt's dialog starts with an empty "File name:".
            if (role == AXRole::TextField
                && (axStringAttribute(e, AXAttribute::Value) == text
                    || axStringAttribute(e, AXAttribute::Title) == QLatin1String("File name:")))
                found = e;
            return role != AXRole::Table && role != AXRole::Outline && role != AXRole::List;
        });
        return found;
    }

    static std::optional<std::pair<qint64, qint64>> selectionOf(const AXElement &field)
    {
        const AXResult<AXAttributeValue> r = field.copyAttributeValue(AXAttribute::SelectedTextRange);
        const std::optional<AXValue> value = r.ok() ? r.value.toValue() : std::nullopt;
        return value ? value->rangeValue() : std::nullopt;
    }

    // Starts the dialog and waits until the companion attached to it. `withoutName`: a GTK 3
    // Save dialog opens in its folder with an empty name.
    AXElement attach(ExternalApp &app, DialogProgram program, DialogMode mode, const QString &start,
                     const QString &title, bool showsStart, bool withoutName = false)
    {
        DialogLaunch launch = dialogLaunch(program, mode, start, title);
        if (start.isEmpty()) // a GTK 3 folder chooser told no folder: it opens in Recent
            launch.arguments.removeIf([](const QString &a) { return a.startsWith(QLatin1String("--filename=")); });
        if (withoutName) {
            for (QString &a : launch.arguments) {
                if (a.startsWith(QLatin1String("--filename=")))
                    a = QStringLiteral("--filename=") + start + QLatin1Char('/');
            }
        }
        app.setEnvironment(launch.environment);
        if (!app.start(launch.program, launch.arguments))
            return {};
        waitUntil(
            [&] {
                const std::optional<AXElement> dialog = m_desktop.companion().attachedDialog();
                return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title
                    && (!showsStart || m_desktop.companion().dialogFolder() == QUrl::fromLocalFile(start));
            },
            30000);
        const std::optional<AXElement> dialog = m_desktop.companion().attachedDialog();
        return dialog && axStringAttribute(*dialog, AXAttribute::Title) == title ? *dialog : AXElement();
    }

    // A click on a folder in the panel, and the navigation it starts to its end.
    bool click(const QString &target)
    {
        QSignalSpy finished(&m_desktop.companion(), &DialogCompanion::navigationFinished);
        m_desktop.panel().onChoose(QUrl::fromLocalFile(target));
        return finished.wait(20000) || finished.count() > 0;
    }

    // The companion knows the dialog shows `path`, and the panel highlights it.
    bool follows(const QString &path)
    {
        return waitUntil([&] { return m_desktop.companion().dialogFolder() == QUrl::fromLocalFile(path); }, 5000)
            && waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(path); }, 3000);
    }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        m_desktop.start();
    }

    void cleanupTestCase() { m_desktop.stop(); }

    void twoClicksAfterTypedName_data()
    {
        QTest::addColumn<DialogProgram>("program");
        // Typed on the keyboard rather than written through accessibility: Qt's name fields offer
        // completions only once the user typed in them.
        QTest::addColumn<bool>("onKeyboard");
        // The user emptied the name: it stays empty, with nothing of the folder left in it.
        QTest::addColumn<bool>("emptied");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << false << false;
        QTest::newRow("Qt 6 save") << DialogProgram::Qt << false << false;
        QTest::newRow("Qt 6 save, typed") << DialogProgram::Qt << true << false;
        QTest::newRow("portal save") << DialogProgram::Portal << false << false;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << false << false;
        QTest::newRow("GTK 3 save, typed") << DialogProgram::Zenity << true << false;
        QTest::newRow("KDE save, typed") << DialogProgram::Kde << true << false;
        QTest::newRow("GTK 3 save, no name") << DialogProgram::Zenity << false << true;
        QTest::newRow("Qt 6 save, no name") << DialogProgram::Qt << false << true;
        QTest::newRow("Qt 5 save, no name") << DialogProgram::Qt5 << false << true;
        QTest::newRow("KDE save, no name") << DialogProgram::Kde << false << true;
        QTest::newRow("portal save, no name") << DialogProgram::Portal << false << true;
        QTest::newRow("GTK 4 save, no name") << DialogProgram::Gtk4 << false << true;
    }
    void twoClicksAfterTypedName()
    {
        QFETCH(DialogProgram, program);
        QFETCH(bool, onKeyboard);
        QFETCH(bool, emptied);
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Start %1").arg(serial));
        const QString first = folder(QStringLiteral("Target %1").arg(serial));
        const QString second = folder(QStringLiteral("Other %1").arg(serial));
        const QString title = QStringLiteral("Leftovers %1").arg(serial);
        const QString typed = emptied ? QString() : QStringLiteral("inbox %1.txt").arg(serial);

        ExternalApp app;
        // GTK 3's dialog is opened without a name, the others have theirs emptied.
        const bool opensWithoutName = emptied && program == DialogProgram::Zenity;
        const AXElement dialog = attach(app, program, DialogMode::Save, start, title, true, opensWithoutName);
        QVERIFY(!dialog.isNull());
        std::optional<AXElement> name;
        QVERIFY(waitUntil([&] {
            return bool(name = fieldHolding(dialog, opensWithoutName ? QString() : QStringLiteral("out.txt")));
        }));
        if (opensWithoutName)
            QCOMPARE(axStringAttribute(*name, AXAttribute::Identifier), QStringLiteral("saveAsNameTextField"));
        if (onKeyboard) {
            // Emptied, clicked into, and typed.
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, QString()), AXError::Success);
            const std::optional<QRectF> field = axFrame(*name);
            QVERIFY(field);
            XTestInput::click(field->center().toPoint());
            QTest::qWait(200);
            for (const QChar c : typed) {
                const QByteArray key = c == QLatin1Char(' ') ? QByteArray("space")
                    : c == QLatin1Char('.')                  ? QByteArray("period")
                                                             : QString(c).toLatin1();
                XTestInput::key(key.constData());
                QTest::qWait(30);
            }
        } else {
            QCOMPARE(name->setAttributeValue(AXAttribute::Value, typed), AXError::Success);
        }
        QVERIFY(waitUntil([&] { return axStringAttribute(*name, AXAttribute::Value) == typed; }));
        // The user selected the name without its extension, as a Save dialog offers it.
        const auto selected = std::pair<qint64, qint64>(0, std::max<qsizetype>(typed.indexOf(QLatin1Char('.')), 0));
        if (!emptied) {
            QCOMPARE(name->setAttributeValue(AXAttribute::SelectedTextRange,
                                             AXValue::range(selected.first, selected.second)),
                     AXError::Success);
            QVERIFY(waitUntil([&] { return selectionOf(*name) == selected; }, 3000));
        }
        QTest::qWait(400);

        for (const QString &target : {first, second}) {
            QVERIFY(click(target));
            std::optional<QUrl> shown;
            QVERIFY2(
                waitUntil(
                    [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(target); },
                    4000),
                qPrintable(shown.value_or(QUrl()).toString()));
            std::optional<QString> value;
            QVERIFY2(waitUntil([&] { return (value = axStringAttribute(*name, AXAttribute::Value)) == typed; }, 4000),
                     qPrintable(value.value_or(QStringLiteral("<none>"))));
            // Give a pop-up the time to open, then nothing may hold the user's next click.
            QTest::qWait(1500);
            QCOMPARE(heldInput(), QString());
            QVERIFY(app.isRunning());
            QVERIFY(dialog.copyAttributeValue(AXAttribute::Role).ok());
            QCOMPARE(axStringAttribute(*name, AXAttribute::Value), std::optional<QString>(typed));
            if (emptied)
                continue;
            const std::optional<std::pair<qint64, qint64>> range = selectionOf(*name);
            QVERIFY(range);
            QCOMPARE(*range, selected);
        }
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(second));
        QVERIFY(app.readOutput().isEmpty());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
    }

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
            QVERIFY(
                waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }, 3000));
            before.finish();
            QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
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
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl(); }, 3000));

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
            QVERIFY(waitUntil(
                [&] {
                    return m_desktop.panel().reveals.size() > told
                        && m_desktop.panel().reveals.last().first == expected;
                },
                3000));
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
            QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == shown.value_or(QUrl()); }, 3000));
            QVERIFY(app.isRunning());
            QVERIFY(app.readOutput().isEmpty());
            QCOMPARE(heldInput(), QString());
        }
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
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
        QVERIFY(click(unlisted));
        // On its way: the walk leaves the start folder first.
        std::optional<QUrl> shown;
        QVERIFY2(
            waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) != QUrl::fromLocalFile(start); },
                      5000),
            qPrintable(shown.value_or(QUrl()).toString()));
        QVERIFY2(
            waitUntil([&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(start); },
                      15000),
            qPrintable(shown.value_or(QUrl()).toString()));
        QTest::qWait(1000);
        shown = dialogCurrentFolder(dialog, std::nullopt);
        QCOMPARE(shown, std::optional<QUrl>(QUrl::fromLocalFile(start)));
        QVERIFY(waitUntil(
            [&] {
                return m_desktop.panel().reveals.size() > told
                    && m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start);
            },
            3000));
        QVERIFY(app.isRunning());
        QVERIFY(app.readOutput().isEmpty());
        QCOMPARE(heldInput(), QString());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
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
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }, 3000));
        QTest::qWait(400);

        // Ctrl+L puts the path box in edit mode; the text is appended to the start folder's path.
        keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value(); }, 3000));
        QTest::qWait(1500);
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));

        // Return takes the dialog there, and the panel follows.
        XTestInput::key("Return");
        QVERIFY(
            waitUntil([&] { return m_desktop.companion().dialogFolder() == QUrl::fromLocalFile(typedFolder); }, 5000));
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(typedFolder); },
                          3000));

        // Back at the start folder, the folder just visited typed again: the box's list of
        // visited folders holds it, and still the dialog stays until Return.
        QTest::qWait(400);
        keyWith("Alt_L", "Left"); // Back
        QVERIFY(waitUntil([&] { return m_desktop.companion().dialogFolder() == QUrl::fromLocalFile(start); }, 5000));
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(start); }, 3000));
        QTest::qWait(400);
        keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value(); }, 3000));
        QTest::qWait(1500);
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));
        // A click in the file list takes the focus from the box without Return: the text stays
        // in the box, and the dialog where it was.
        const std::optional<QRectF> frame = axFrame(dialog);
        QVERIFY(frame);
        XTestInput::click(frame->center().toPoint());
        QTest::qWait(1500);
        QVERIFY(fieldHolding(dialog, typedFolder + QLatin1Char('/')).has_value());
        QCOMPARE(dialogCurrentFolder(dialog, std::nullopt).value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.companion().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
        QCOMPARE(m_desktop.panel().reveals.last().first, QUrl::fromLocalFile(start));
        keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("Return");
        QVERIFY(
            waitUntil([&] { return m_desktop.companion().dialogFolder() == QUrl::fromLocalFile(typedFolder); }, 5000));
        QVERIFY(waitUntil([&] { return m_desktop.panel().reveals.last().first == QUrl::fromLocalFile(typedFolder); },
                          3000));
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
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
        keyWith("Control_L", "l");
        QTest::qWait(500);
        XTestInput::key("End");
        for (const char *key : {"s", "u", "b", "slash"}) {
            XTestInput::key(key);
            QTest::qWait(30);
        }
        QVERIFY(waitUntil([&] { return fieldHolding(dialog, sub + QLatin1Char('/')).has_value(); }, 3000));
        QTest::qWait(500);
        QVERIFY(clickOn({AXRole::PopUpButton}, QStringLiteral("Name:"), 1));
        QTest::qWait(800);
        QCOMPARE(m_desktop.companion().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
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
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
    }

    // KDE's folder chooser shows the folder chosen in its tree: moves there with the keyboard
    // and a click on another folder are followed, into a folder, to the next one and back up.
    void kdeFolderChooserTreeMovesFollowed()
    {
        const int serial = m_desktop.nextSerial();
        const QString start = folder(QStringLiteral("Tree %1").arg(serial));
        const QString inner = start + QStringLiteral("/Inner");
        const QString zeta = start + QStringLiteral("/zeta");
        QDir().mkpath(zeta);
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
        QCOMPARE(m_desktop.companion().dialogFolder().value_or(QUrl()), QUrl::fromLocalFile(start));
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
        }
        const std::optional<QRectF> zetaRow = rowFrame(QStringLiteral("zeta"));
        QVERIFY(zetaRow);
        XTestInput::click(zetaRow->center().toPoint());
        QVERIFY(follows(zeta));
        QVERIFY(app.isRunning());
        app.finish();
        QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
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
            QVERIFY2(
                waitUntil(
                    [&] { return (shown = dialogCurrentFolder(dialog, std::nullopt)) == QUrl::fromLocalFile(target); },
                    4000),
                qPrintable(QStringLiteral("round %1: %2").arg(round).arg(shown.value_or(QUrl()).toString())));
            app.finish();
            QVERIFY(waitUntil([&] { return !m_desktop.companion().attachedDialog(); }, 5000));
        }
    }
};

QTEST_MAIN(TestNavigationLeftoversOnDesktop)
#include "dtst_navigationleftovers.moc"

#include <X11/Xlib.h>

namespace {

QString heldInput()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QStringLiteral("no display");
    const Window root = DefaultRootWindow(display);
    QStringList held;
    const int pointer =
        XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
    if (pointer == GrabSuccess)
        XUngrabPointer(display, CurrentTime);
    else
        held << QStringLiteral("pointer");
    XCloseDisplay(display);
    return held.join(QLatin1Char(' '));
}

void keyWith(const char *modifier, const char *key)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const KeyCode held = XKeysymToKeycode(display, XStringToKeysym(modifier));
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    XTestFakeKeyEvent(display, held, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 1, CurrentTime);
    XTestFakeKeyEvent(display, code, 0, CurrentTime);
    XTestFakeKeyEvent(display, held, 0, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

} // namespace
