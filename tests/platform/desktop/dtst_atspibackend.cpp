// The AT-SPI backend against real dialogs of other programs on a private headless desktop
// (run through tests/desktop-session).

#include "AtspiBackend.h"
#include "DesktopApps.h"
#include "FileDialogPrograms.h"
#include "X11Display.h"
#include "X11WindowServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>

Q_DECLARE_METATYPE(DialogProgram)

namespace {

QString fileUrl(const QString &path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

void runXdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY2(xdotool.waitForFinished(10000), "xdotool did not finish");
    QCOMPARE(xdotool.exitCode(), 0);
}

void setAccessibilitySwitch(bool on)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    QDBusConnection::sessionBus().call(call);
}

// Runs the event loop until everything posted to it before this call has run. The backend posts
// each delivery as it learns of the event, one per observer in the same pass; a marker posted
// after one observer was called therefore runs after the other observers' deliveries too.
bool flushPostedDeliveries()
{
    QObject receiver;
    bool ran = false;
    QTimer::singleShot(0, &receiver, [&ran] { ran = true; });
    return QTest::qWaitFor([&ran] { return ran; }, 10000);
}

} // namespace

class TestAtspiBackend : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<AtspiBackend> m_backend;
    int m_serial = 0;

    // A folder of the test's own, or with "~/", one in the (private) home folder, which the GTK
    // path bar shows under its real name.
    QString folder(const QString &relative)
    {
        const QString path = relative.startsWith(QLatin1String("~/")) ? QDir::home().filePath(relative.mid(2))
                                                                      : m_dir.filePath(relative);
        QDir().mkpath(path);
        return path;
    }
    QString uniqueTitle(const QString &base) { return base + QStringLiteral(" %1").arg(++m_serial); }

private slots:
    void initTestCase()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(m_dir.isValid());
        m_display = X11Display::open();
        QVERIFY(m_display);
        m_backend = std::make_unique<AtspiBackend>(m_display.get());
        QVERIFY2(m_backend->isConnected(),
                 "the accessibility bus cannot be reached (run inside tests/desktop-session)");
        for (const QString &relative : {QStringLiteral("plain"), QStringLiteral("with space/Ünïcødé ünd mehr")}) {
            for (int i = 0; i < 3; ++i) {
                QFile file(QDir(folder(relative)).filePath(QStringLiteral("file%1.txt").arg(i)));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
            folder(relative + QStringLiteral("/child"));
        }
    }

    void cleanupTestCase() { m_backend.reset(); }

    // A zenity chooser: its form, buttons, folder, frame and X window; then, once it is closed,
    // the invalid-element error.
    void zenityChooser_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("relative");
        QTest::newRow("open") << false << QStringLiteral("plain");
        QTest::newRow("save") << true << QStringLiteral("plain");
        QTest::newRow("open, spaces and non-ASCII") << false << QStringLiteral("with space/Ünïcødé ünd mehr");
        QTest::newRow("save, spaces and non-ASCII") << true << QStringLiteral("with space/Ünïcødé ünd mehr");
        QTest::newRow("open, under home") << false << QStringLiteral("~/Documents/letters");
    }
    void zenityChooser()
    {
        QFETCH(bool, save);
        QFETCH(QString, relative);
        const QString dir = folder(relative);
        const QString title = uniqueTitle(QStringLiteral("Chooser"));
        QStringList args{QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
        if (save)
            args << QStringLiteral("--save") << QStringLiteral("--filename=") + dir + QStringLiteral("/new name.txt");
        else
            args << QStringLiteral("--filename=") + dir + QLatin1Char('/');
        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"), args));
        const AXElement dialog = waitForWindow(*m_backend, zenity.pid(), title);
        QVERIFY2(!dialog.isNull(), "the zenity chooser did not appear");

        const QString form = save ? QStringLiteral("save-panel") : QStringLiteral("open-panel");
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Identifier) == form; }));
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Document) == fileUrl(dir); }));
        QCOMPARE(readString(dialog, AXAttribute::Role), AXRole::Window);
        QCOMPARE(readString(dialog, AXAttribute::Title), title);

        const std::optional<AXElement> accept = readElement(dialog, AXAttribute::DefaultButton);
        const std::optional<AXElement> cancel = readElement(dialog, AXAttribute::CancelButton);
        QVERIFY(accept && cancel);
        QVERIFY(*accept != *cancel);
        QCOMPARE(readString(*accept, AXAttribute::Role), AXRole::Button);
        QCOMPARE(readString(*cancel, AXAttribute::Role), AXRole::Button);
        QCOMPARE(readString(*cancel, AXAttribute::Title), QStringLiteral("Cancel"));
        // The same element read twice is equal and hashes alike.
        QCOMPARE(readElement(dialog, AXAttribute::DefaultButton), accept);
        QCOMPARE(qHash(*readElement(dialog, AXAttribute::DefaultButton)), qHash(*accept));
        QCOMPARE(readElement(*accept, AXAttribute::Parent), readElement(*cancel, AXAttribute::Parent));

        // The toolkit's name as it gives it: GTK 3 calls itself "gtk".
        QCOMPARE(readString(dialog, AXAttribute::ToolkitName), QStringLiteral("gtk"));
        QCOMPARE(readString(*accept, AXAttribute::ToolkitName), QStringLiteral("gtk"));

        // Controls that are not on screen (the hidden file-type box) have no frame.
        std::optional<AXElement> hiddenPopUp;
        QList<AXElement> queue{dialog};
        for (int visited = 0; !queue.isEmpty() && visited < 300 && !hiddenPopUp; ++visited) {
            const AXElement element = queue.takeFirst();
            if (readString(element, AXAttribute::Role) == AXRole::PopUpButton)
                hiddenPopUp = element;
            else if (readString(element, AXAttribute::Role) != AXRole::Table)
                queue.append(readChildren(element));
        }
        QVERIFY(hiddenPopUp);
        QCOMPARE(hiddenPopUp->copyAttributeValue(AXAttribute::Position).error, AXError::NoValue);
        QCOMPARE(hiddenPopUp->copyAttributeValue(AXAttribute::Size).error, AXError::NoValue);

        // The Save form's name entry has the focus at first and carries its identifier; the Open
        // form has no such entry.
        const AXElement app = m_backend->applicationElement(zenity.pid());
        QCOMPARE(readElement(app, AXAttribute::FocusedWindow), std::optional<AXElement>(dialog));
        const std::optional<AXElement> focused = readElement(app, AXAttribute::FocusedUIElement);
        QVERIFY(focused);
        if (save) {
            QCOMPARE(readString(*focused, AXAttribute::Identifier), QStringLiteral("saveAsNameTextField"));
            QCOMPARE(readString(*focused, AXAttribute::Role), AXRole::TextField);
            QCOMPARE(readString(*focused, AXAttribute::Value), QStringLiteral("new name.txt"));
        } else {
            QVERIFY(readString(*focused, AXAttribute::Identifier) != QStringLiteral("saveAsNameTextField"));
        }

        // Frame and window: the X window of the zenity process that holds the dialog.
        const std::optional<QPointF> position =
            dialog.copyAttributeValue(AXAttribute::Position).value.toValue().value_or(AXValue::rect({})).pointValue();
        const std::optional<QSizeF> size =
            dialog.copyAttributeValue(AXAttribute::Size).value.toValue().value_or(AXValue::rect({})).sizeValue();
        QVERIFY(position && size);
        QVERIFY(size->width() > 200 && size->height() > 200);
        const AXResult<quint32> window = dialog.windowNumber();
        QVERIFY(window.ok());
        QVERIFY(window.value != 0);
        const std::optional<X11Display::ClientWindow> client = m_display->clientWindow(window.value);
        QVERIFY(client);
        QCOMPARE(client->pid, std::optional<pid_t>(zenity.pid()));
        // The frame is the window manager's, title bar and borders included.
        QCOMPARE(QRectF(*position, *size).toRect(), client->frame);
        QCOMPARE(accept->windowNumber().value, window.value);
        const std::optional<QList<QVariantMap>> info = X11WindowServer(m_display.get()).windowInfo(window.value);
        QVERIFY(info && info->size() == 1);
        QCOMPARE(info->first().value(WindowServer::layerKey).toInt(), 0);

        // Closed: every read of the dialog and its controls says the element is gone.
        zenity.finish();
        QVERIFY(
            waitUntil([&] { return dialog.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement; }));
        QCOMPARE(dialog.copyAttributeValue(AXAttribute::Title).error, AXError::InvalidUIElement);
        QCOMPARE(accept->copyAttributeValue(AXAttribute::Role).error, AXError::InvalidUIElement);
    }

    // Windows that are not file choosers get no chooser identifier and no folder.
    void otherWindows_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("hasButtons");
        QTest::newRow("zenity message") << QStringLiteral("zenity")
                                        << QStringList{QStringLiteral("--info"), QStringLiteral("--text=Hello")}
                                        << false;
        QTest::newRow("zenity question") << QStringLiteral("zenity")
                                         << QStringList{QStringLiteral("--question"), QStringLiteral("--text=Sure?")}
                                         << true;
        QTest::newRow("plain Qt window") << qtDialogHelperPath() << QStringList{QStringLiteral("plain")} << true;
    }
    void otherWindows()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, hasButtons);
        const QString title = uniqueTitle(QStringLiteral("Other"));
        if (program == QLatin1String("zenity"))
            arguments << QStringLiteral("--title=") + title;
        else
            arguments << title;
        ExternalApp app;
        QVERIFY(app.start(program, arguments));
        const AXElement window = waitForWindow(*m_backend, app.pid(), title);
        QVERIFY2(!window.isNull(), "the window did not appear");
        QCOMPARE(readString(window, AXAttribute::Role), AXRole::Window);
        const std::optional<QString> id = readString(window, AXAttribute::Identifier);
        QVERIFY(id != QStringLiteral("open-panel") && id != QStringLiteral("save-panel"));
        QCOMPARE(window.copyAttributeValue(AXAttribute::Document).error, AXError::NoValue);
        // The plain window has a default and a cancel button (so only its contents tell it from a
        // dialog); zenity's question too; its message has a lone button that is not marked default.
        QCOMPARE(bool(readElement(window, AXAttribute::DefaultButton)), hasButtons);
        QCOMPARE(bool(readElement(window, AXAttribute::CancelButton)), hasButtons);
    }

    // A non-native Qt file dialog: its folder comes from the "Look in:" box.
    void qtFileDialog_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("relative");
        QTest::newRow("open") << QStringLiteral("open") << QStringLiteral("plain");
        QTest::newRow("save, spaces and non-ASCII")
            << QStringLiteral("save") << QStringLiteral("with space/Ünïcødé ünd mehr");
    }
    void qtFileDialog()
    {
        QFETCH(QString, mode);
        QFETCH(QString, relative);
        const QString dir = folder(relative);
        const QString title = uniqueTitle(QStringLiteral("Qt Dialog"));
        ExternalApp helper;
        QVERIFY(helper.start(qtDialogHelperPath(), {mode, dir, title}));
        const AXElement dialog = waitForWindow(*m_backend, helper.pid(), title);
        QVERIFY2(!dialog.isNull(), "the Qt dialog did not appear");
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Document) == fileUrl(dir); }));
        QCOMPARE(readString(dialog, AXAttribute::Role), AXRole::Window);
        const std::optional<AXElement> accept = readElement(dialog, AXAttribute::DefaultButton);
        const std::optional<AXElement> cancel = readElement(dialog, AXAttribute::CancelButton);
        QVERIFY(accept && cancel && *accept != *cancel);
        QStringList roles;
        for (const AXElement &child : readChildren(dialog))
            roles << readString(child, AXAttribute::Role).value_or(QStringLiteral("?"));
        QVERIFY2(roles.contains(AXRole::PopUpButton), qPrintable(roles.join(u',')));
        QCOMPARE(readString(dialog, AXAttribute::ToolkitName), QStringLiteral("Qt"));
        // Qt reports its client area; the frame around it is the window manager's.
        const AXResult<quint32> window = dialog.windowNumber();
        QVERIFY(window.ok());
        const std::optional<X11Display::ClientWindow> client = m_display->clientWindow(window.value);
        QVERIFY(client);
        QVERIFY(client->frame != client->client);
        const std::optional<QPointF> position =
            dialog.copyAttributeValue(AXAttribute::Position).value.toValue().value_or(AXValue::rect({})).pointValue();
        const std::optional<QSizeF> size =
            dialog.copyAttributeValue(AXAttribute::Size).value.toValue().value_or(AXValue::rect({})).sizeValue();
        QVERIFY(position && size);
        QCOMPARE(QRectF(*position, *size).toRect(), client->frame);
        helper.finish();
        QVERIFY(
            waitUntil([&] { return dialog.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement; }));
    }

    // GTK 4 calls itself "GTK", which tells its entries from GTK 3's.
    void gtk4ToolkitName()
    {
        const QString title = uniqueTitle(QStringLiteral("GTK 4 reads"));
        const DialogLaunch launch =
            dialogLaunch(DialogProgram::Gtk4, DialogMode::Open, folder(QStringLiteral("plain")), title);
        ExternalApp app;
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement dialog = waitForWindow(*m_backend, app.pid(), title);
        QVERIFY(!dialog.isNull());
        QCOMPARE(readString(dialog, AXAttribute::ToolkitName), QStringLiteral("GTK"));
        app.finish();
    }

    // Started without a folder, GTK shows its Recent view, whose path bar is hidden: the chooser
    // shows no folder then, rather than a stale one.
    void zenityRecentView()
    {
        const QString title = uniqueTitle(QStringLiteral("Recent"));
        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"),
                             {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title}));
        const AXElement dialog = waitForWindow(*m_backend, zenity.pid(), title);
        QVERIFY(!dialog.isNull());
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Identifier) == QStringLiteral("open-panel"); }));
        QCOMPARE(dialog.copyAttributeValue(AXAttribute::Document).error, AXError::NoValue);
    }

    // A dialog closed by an application that goes on running: its element is gone, the
    // registration on it is told, and the application's focused window is another one.
    void dialogClosedWhileItsApplicationRuns()
    {
        const QString dir = folder(QStringLiteral("plain"));
        const QString title = uniqueTitle(QStringLiteral("Closing"));
        ExternalApp helper;
        QVERIFY(helper.start(qtDialogHelperPath(), {QStringLiteral("open"), dir, title, QStringLiteral("--stay")}));
        const AXElement dialog = waitForWindow(*m_backend, helper.pid(), title);
        QVERIFY(!dialog.isNull());
        QStringList received;
        AXResult<std::shared_ptr<AXObserver>> observer =
            m_backend->createObserver(helper.pid(), [&](const AXElement &element, const QString &name) {
                if (element == dialog)
                    received.append(name);
            });
        QVERIFY(observer.ok());
        QCOMPARE(observer.value->addNotification(dialog, AXNotification::UIElementDestroyed), AXError::Success);

        const quint32 window = dialog.windowNumber().value;
        QVERIFY(window != 0);
        runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        runXdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(
            waitUntil([&] { return dialog.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement; }));
        QVERIFY(helper.isRunning());
        QCOMPARE(dialog.copyAttributeValue(AXAttribute::Children).error, AXError::InvalidUIElement);
        QCOMPARE(dialog.windowNumber().error, AXError::InvalidUIElement);
        QVERIFY2(waitUntil([&] { return received.contains(AXNotification::UIElementDestroyed); }, 10000),
                 qPrintable(received.join(u',')));
        const AXElement app = m_backend->applicationElement(helper.pid());
        QVERIFY(waitUntil([&] {
            const std::optional<AXElement> focused = readElement(app, AXAttribute::FocusedWindow);
            return focused && readString(*focused, AXAttribute::Title) == QStringLiteral("After the dialog");
        }));
    }

    // Notifications: focus, a move told by X11, a folder change in the path bar, and the end.
    void notifications()
    {
        const QString start = folder(QStringLiteral("plain"));
        const QString target = folder(QStringLiteral("plain/child"));
        const QString title = uniqueTitle(QStringLiteral("Observed"));
        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"),
                             {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title,
                              QStringLiteral("--filename=") + start + QLatin1Char('/')}));
        const AXElement dialog = waitForWindow(*m_backend, zenity.pid(), title);
        QVERIFY(!dialog.isNull());
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Document) == fileUrl(start); }));

        QList<std::pair<AXElement, QString>> received;
        AXResult<std::shared_ptr<AXObserver>> observer =
            m_backend->createObserver(zenity.pid(), [&](const AXElement &element, const QString &name) {
                received.append({element, name});
            });
        QVERIFY(observer.ok());
        const AXElement app = m_backend->applicationElement(zenity.pid());
        QCOMPARE(observer.value->addNotification(app, AXNotification::FocusedUIElementChanged), AXError::Success);
        QCOMPARE(observer.value->addNotification(app, AXNotification::FocusedUIElementChanged),
                 AXError::NotificationAlreadyRegistered);
        QCOMPARE(observer.value->addNotification(app, AXNotification::FocusedWindowChanged), AXError::Success);
        for (const QString &name : {AXNotification::Moved, AXNotification::Resized, AXNotification::ValueChanged,
                                    AXNotification::WindowMiniaturized, AXNotification::UIElementDestroyed})
            QCOMPARE(observer.value->addNotification(dialog, name), AXError::Success);
        auto got = [&](const QString &name, const AXElement &element) {
            for (const auto &[e, n] : received) {
                if (n == name && (element.isNull() || e == element))
                    return true;
            }
            return false;
        };

        // Moved by the window manager: only X11 tells.
        const quint32 window = dialog.windowNumber().value;
        QVERIFY(window != 0);
        runXdotool({QStringLiteral("windowmove"), QString::number(window), QStringLiteral("37"), QStringLiteral("41")});
        QVERIFY2(waitUntil([&] { return got(AXNotification::Moved, dialog); }, 10000), "no AXMoved");
        runXdotool(
            {QStringLiteral("windowsize"), QString::number(window), QStringLiteral("900"), QStringLiteral("700")});
        QVERIFY2(waitUntil([&] { return got(AXNotification::Resized, dialog); }, 10000), "no AXResized");

        // Go to another folder through the location entry: focus moves, the path bar's checked
        // button changes, and the dialog reports a value change.
        // Keys through XTest reach the focused window; toolkits ignore keys sent to a window.
        runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+l")});
        QVERIFY2(waitUntil([&] { return got(AXNotification::FocusedUIElementChanged, AXElement()); }, 10000),
                 "no focus change");
        std::optional<AXElement> field;
        QVERIFY(waitUntil([&] {
            field = readElement(app, AXAttribute::FocusedUIElement);
            return field && readString(*field, AXAttribute::Role) == AXRole::TextField;
        }));
        QCOMPARE(field->setAttributeValue(AXAttribute::Value, target + QLatin1Char('/')), AXError::Success);
        runXdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Document) == fileUrl(target); }));
        QVERIFY2(waitUntil([&] { return got(AXNotification::ValueChanged, dialog); }, 10000), "no AXValueChanged");

        // Another application's window takes the focus: the dialog's application is told.
        received.clear();
        const QString otherTitle = uniqueTitle(QStringLiteral("Focus thief"));
        ExternalApp other;
        QVERIFY(other.start(qtDialogHelperPath(), {QStringLiteral("plain"), otherTitle}));
        QVERIFY(!waitForWindow(*m_backend, other.pid(), otherTitle).isNull());
        QVERIFY2(waitUntil([&] { return got(AXNotification::FocusedWindowChanged, dialog); }, 10000),
                 "no AXFocusedWindowChanged");
        // Back to the dialog: the window manager's word comes first and is told for the
        // application, whose toolkit has not yet said which of its windows is active.
        received.clear();
        runXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
        QVERIFY2(waitUntil([&] { return got(AXNotification::FocusedWindowChanged, app); }, 10000),
                 "no AXFocusedWindowChanged from the window manager");
        runXdotool({QStringLiteral("windowminimize"), QString::number(window)});
        QVERIFY2(waitUntil([&] { return got(AXNotification::WindowMiniaturized, dialog); }, 10000),
                 "no AXWindowMiniaturized");

        // A second observer with the same registrations, invalidated before the dialog goes:
        // it hears nothing, while the first one, still valid, proves the events came.
        QStringList late;
        AXResult<std::shared_ptr<AXObserver>> stale =
            m_backend->createObserver(zenity.pid(), [&](const AXElement &, const QString &name) { late.append(name); });
        QVERIFY(stale.ok());
        QCOMPARE(stale.value->addNotification(app, AXNotification::FocusedWindowChanged), AXError::Success);
        QCOMPARE(stale.value->addNotification(dialog, AXNotification::UIElementDestroyed), AXError::Success);
        stale.value->invalidate();
        QCOMPARE(stale.value->addNotification(app, AXNotification::ValueChanged), AXError::InvalidUIElementObserver);

        // Gone: the dialog's registration is told.
        zenity.finish();
        QVERIFY2(waitUntil([&] { return got(AXNotification::UIElementDestroyed, dialog); }, 10000),
                 "no AXUIElementDestroyed");
        QVERIFY(flushPostedDeliveries());
        QCOMPARE(late, QStringList());
    }

    // An application that does not answer (stopped) is not a closed one: its requests fail
    // with "cannot complete" after the messaging timeout, and work again once it answers. A
    // press is told apart: one never sent (the reads before it went unanswered) fails, and the
    // button is not pressed when the application answers again; only a press that was sent may
    // be left unanswered.
    void unansweredRequests()
    {
        const QString title = uniqueTitle(QStringLiteral("Stopped"));
        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"),
                             {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title,
                              QStringLiteral("--filename=") + folder(QStringLiteral("plain")) + QLatin1Char('/')}));
        const AXElement dialog = waitForWindow(*m_backend, zenity.pid(), title);
        QVERIFY(!dialog.isNull());
        const AXElement systemWide = m_backend->systemWideElement();
        // The timeout is process-wide: the later tests get the default back even if this one fails.
        const auto restoreTimeout = qScopeGuard([&] { systemWide.setMessagingTimeout(0); });
        QCOMPARE(systemWide.setMessagingTimeout(0.25), AXError::Success);
        QCOMPARE(systemWide.setMessagingTimeout(-1), AXError::IllegalArgument);
        std::optional<AXElement> cancel;
        QVERIFY(waitUntil([&] { return bool(cancel = readElement(dialog, AXAttribute::CancelButton)); }));
        QCOMPARE(::kill(zenity.pid(), SIGSTOP), 0);
        const AXError error = dialog.copyAttributeValue(AXAttribute::Title).error;
        const AXError pressed = cancel->performAction(AXAction::Press);
        QCOMPARE(::kill(zenity.pid(), SIGCONT), 0);
        QCOMPARE(error, AXError::CannotComplete);
        QCOMPARE(pressed, AXError::Failure);
        // Answered in turn: a press sent before this read would have closed the dialog by now.
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Title) == title; }));
        QVERIFY(zenity.isRunning());
        QCOMPARE(cancel->performAction(AXAction::Press), AXError::Success);
        QVERIFY(zenity.waitForExit(10000));
        QCOMPARE(systemWide.setMessagingTimeout(0), AXError::Success);
    }

    // A read that quick reads cut short (their budget spent between two of the round trips one
    // request may take, or an application that stopped answering) is no answer: it fails with
    // "cannot complete", or tells what the application told in full. What libatspi reads for
    // what it was not told (no name, no children, an invalid role, no folder) never comes back
    // as an answer.
    // A Save dialog's default button reads enabled while it can be pressed, in GTK 3 (which
    // tells "enabled" and "sensitive") and GTK 4 (which tells only "sensitive"); GTK 3's cannot
    // be pressed while the name is empty.
    void aButtonReadsEnabledWhileItCanBePressed_data()
    {
        QTest::addColumn<DialogProgram>("program");
        QTest::addColumn<bool>("disabledWithoutName");
        QTest::newRow("GTK 3 save") << DialogProgram::Zenity << true;
        QTest::newRow("GTK 4 save") << DialogProgram::Gtk4 << false;
    }
    void aButtonReadsEnabledWhileItCanBePressed()
    {
        QFETCH(DialogProgram, program);
        QFETCH(bool, disabledWithoutName);
        const QString title = uniqueTitle(QStringLiteral("Enabled"));
        const DialogLaunch launch = dialogLaunch(program, DialogMode::Save, folder(QStringLiteral("plain")), title);
        ExternalApp app;
        app.setEnvironment(launch.environment);
        QVERIFY(app.start(launch.program, launch.arguments));
        const AXElement dialog = waitForWindow(*m_backend, app.pid(), title);
        QVERIFY(!dialog.isNull());
        std::optional<AXElement> accept;
        QVERIFY(waitUntil([&] { return bool(accept = readElement(dialog, AXAttribute::DefaultButton)); }));
        auto enabled = [&] {
            const AXResult<AXAttributeValue> told = accept->copyAttributeValue(AXAttribute::Enabled);
            return told.ok() ? told.value.toBool() : std::nullopt;
        };
        QVERIFY(waitUntil([&] { return enabled() == true; }, 5000));

        std::optional<AXElement> name;
        std::function<void(const AXElement &, int)> find = [&](const AXElement &e, int depth) {
            if (name || depth > 16)
                return;
            if (readString(e, AXAttribute::Role) == AXRole::TextField
                && readString(e, AXAttribute::Value) == QLatin1String("out.txt")) {
                name = e;
                return;
            }
            for (const AXElement &child : readChildren(e))
                find(child, depth + 1);
        };
        QVERIFY(waitUntil([&] {
            find(dialog, 0);
            return name.has_value();
        }));
        QCOMPARE(name->setAttributeValue(AXAttribute::Value, QString()), AXError::Success);
        if (disabledWithoutName)
            QVERIFY(waitUntil([&] { return enabled() == false; }, 5000));
        QCOMPARE(name->setAttributeValue(AXAttribute::Value, QStringLiteral("again.txt")), AXError::Success);
        QVERIFY(waitUntil([&] { return enabled() == true; }, 5000));
        app.finish();
    }

    void aReadCutShortIsNoAnswer()
    {
        const QString title = uniqueTitle(QStringLiteral("Cut short"));
        const QString dir = folder(QStringLiteral("plain"));
        ExternalApp zenity;
        QVERIFY(zenity.start(QStringLiteral("zenity"),
                             {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title,
                              QStringLiteral("--filename=") + dir + QLatin1Char('/')}));
        const AXElement dialog = waitForWindow(*m_backend, zenity.pid(), title);
        QVERIFY(!dialog.isNull());
        QVERIFY(waitUntil([&] { return readString(dialog, AXAttribute::Document) == fileUrl(dir); }));
        const std::optional<AXElement> accept = readElement(dialog, AXAttribute::DefaultButton);
        QVERIFY(accept);
        struct Read
        {
            AXElement element;
            QString attribute;
            AXAttributeValue told;
        };
        QList<Read> reads;
        for (const QString &attribute : {AXAttribute::Role, AXAttribute::Title, AXAttribute::Identifier,
                                         AXAttribute::Children, AXAttribute::DefaultButton, AXAttribute::Document}) {
            const AXResult<AXAttributeValue> told = dialog.copyAttributeValue(attribute);
            QVERIFY2(told.ok(), qPrintable(attribute));
            reads.append({dialog, attribute, told.value});
        }
        for (const QString &attribute : {AXAttribute::Title, AXAttribute::Parent, AXAttribute::Enabled}) {
            const AXResult<AXAttributeValue> told = accept->copyAttributeValue(attribute);
            QVERIFY2(told.ok(), qPrintable(attribute));
            reads.append({*accept, attribute, told.value});
        }

        // A clock that moves a second each time it is read: a budget of n - 0.5 seconds lets the
        // scope look at it n - 1 times after it opened (its own look before the request, then
        // one before each round trip of the request).
        static double ticks = 0;
        AXQuickReads::setClock([] { return ticks += 1; });
        const auto restoreClock = qScopeGuard([] { AXQuickReads::setClock(nullptr); });
        int cutMidway = 0;
        for (const Read &read : reads) {
            for (int n = 1; n <= 64; ++n) {
                AXResult<AXAttributeValue> result;
                bool outOfTime = false;
                {
                    const AXQuickReads quick(1.0, n - 0.5);
                    result = read.element.copyAttributeValue(read.attribute);
                    outOfTime = quick.outOfTime();
                }
                const QByteArray what = (read.attribute + QStringLiteral(" after %1 looks").arg(n - 1)).toUtf8();
                if (result.ok())
                    QVERIFY2(result.value == read.told, what.constData());
                else
                    QVERIFY2(result.error == AXError::CannotComplete && outOfTime, what.constData());
                if (!outOfTime)
                    break;
                if (n > 2 && !result.ok())
                    ++cutMidway;
            }
        }
        QVERIFY2(cutMidway > 0, "no request was cut between its round trips");

        // An application that stopped answering: the same.
        AXQuickReads::setClock(nullptr);
        QCOMPARE(::kill(zenity.pid(), SIGSTOP), 0);
        // A budget shorter than the wait for one round trip ends that round trip: the read is
        // cut short for want of time, and the application is not taken for one that does not
        // answer (the work goes on soon, rather than after the wait for a silent one).
        AXResult<AXAttributeValue> inBudget;
        bool cutForTime = false;
        bool silent = false;
        {
            const AXQuickReads quick(1.0, 0.05);
            inBudget = dialog.copyAttributeValue(AXAttribute::Document);
            cutForTime = quick.outOfTime();
            silent = quick.unanswered(zenity.pid());
        }
        QList<AXResult<AXAttributeValue>> results;
        bool unanswered = false;
        {
            const AXQuickReads quick(0.04);
            for (const Read &read : reads)
                results.append(read.element.copyAttributeValue(read.attribute));
            unanswered = quick.unanswered(zenity.pid());
        }
        QCOMPARE(::kill(zenity.pid(), SIGCONT), 0);
        QCOMPARE(inBudget.error, AXError::CannotComplete);
        QVERIFY(cutForTime);
        QVERIFY(!silent);
        QVERIFY(unanswered);
        for (qsizetype i = 0; i < reads.size(); ++i) {
            if (results.at(i).ok())
                QVERIFY2(results.at(i).value == reads.at(i).told, qPrintable(reads.at(i).attribute));
            else
                QVERIFY2(results.at(i).error == AXError::CannotComplete, qPrintable(reads.at(i).attribute));
        }
        QVERIFY(std::any_of(results.cbegin(), results.cend(), [](const auto &r) { return !r.ok(); }));
        QTest::qWait(int(AXQuickReads::unansweredMemory * 1000) + 50);
        {
            const AXQuickReads quick(1.0);
            QCOMPARE(dialog.copyAttributeValue(AXAttribute::Document).value.toString(), fileUrl(dir));
        }
    }

    // A window kept above the others is on a higher layer than a normal one.
    void windowLayers()
    {
        const QString titleAbove = uniqueTitle(QStringLiteral("Above"));
        const QString titlePlain = uniqueTitle(QStringLiteral("Normal"));
        ExternalApp above, plain;
        QVERIFY(above.start(qtDialogHelperPath(), {QStringLiteral("above"), titleAbove}));
        QVERIFY(plain.start(qtDialogHelperPath(), {QStringLiteral("plain"), titlePlain}));
        const AXElement windowAbove = waitForWindow(*m_backend, above.pid(), titleAbove);
        const AXElement windowPlain = waitForWindow(*m_backend, plain.pid(), titlePlain);
        QVERIFY(!windowAbove.isNull() && !windowPlain.isNull());
        X11WindowServer server(m_display.get());
        auto layer = [&](const AXElement &w) {
            const AXResult<quint32> number = w.windowNumber();
            if (!number.ok())
                return -100;
            const std::optional<QList<QVariantMap>> info = server.windowInfo(number.value);
            return info && info->size() == 1 ? info->first().value(WindowServer::layerKey).toInt() : -100;
        };
        QVERIFY(waitUntil([&] { return layer(windowAbove) == X11WindowServer::aboveLayer; }));
        QCOMPARE(layer(windowPlain), 0);
        // A window number that names no window: known to the server, but no such window.
        QCOMPARE(server.windowInfo(0x7ffffff0), std::optional<QList<QVariantMap>>(QList<QVariantMap>{}));
    }

    // Trust is the desktop's accessibility switch; the prompt turns it on and its change is told.
    void trust()
    {
        setAccessibilitySwitch(false);
        QVERIFY(waitUntil([&] { return !m_backend->isProcessTrusted(); }));
        int changes = 0;
        const auto id = m_backend->observeTrustChanges([&] { ++changes; });
        QCOMPARE(m_backend->isProcessTrustedWithPrompt(false), false);
        QCOMPARE(m_backend->isProcessTrusted(), false);
        QCOMPARE(m_backend->isProcessTrustedWithPrompt(true), false); // the answer from before the prompt
        QVERIFY(waitUntil([&] { return m_backend->isProcessTrusted(); }));
        QVERIFY2(waitUntil([&] { return changes > 0; }, 5000), "no trust change notice");
        QCOMPARE(m_backend->isProcessTrustedWithPrompt(true), true);
        // A removed observer is not called; one still registered proves the change was told.
        m_backend->removeTrustObserver(id);
        int controlChanges = 0;
        const auto control = m_backend->observeTrustChanges([&] { ++controlChanges; });
        const auto removeControl = qScopeGuard([&] { m_backend->removeTrustObserver(control); });
        const int seen = changes;
        setAccessibilitySwitch(false);
        QVERIFY(waitUntil([&] { return !m_backend->isProcessTrusted(); }));
        QVERIFY2(waitUntil([&] { return controlChanges > 0; }, 5000), "no trust change notice");
        QVERIFY(flushPostedDeliveries());
        QCOMPARE(changes, seen);
    }
};

QTEST_GUILESS_MAIN(TestAtspiBackend)
#include "dtst_atspibackend.moc"
