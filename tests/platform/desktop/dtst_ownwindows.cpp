// Our own process on the accessibility bus: its windows answer on the main thread, which a
// request of ours blocks, so the backend must never ask them (run through tests/desktop-session).

#include "AtspiBackend.h"
#include "DesktopApps.h"
#include "X11Display.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <unistd.h>

namespace {

// Qt joins the accessibility bus only when asked before the application object exists.
const bool g_accessibilityOn = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

// Whether this process has joined the accessibility bus, asked of the bus itself.
bool ownProcessOnAccessibilityBus()
{
    QDBusReply<QString> address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (!address.isValid())
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("tn-own-windows-probe"));
    // The registry lists the applications that joined; ask the bus for the process of each.
    QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
        QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString name;
        QDBusObjectPath path;
        list.beginStructure();
        list >> name >> path;
        list.endStructure();
        QDBusReply<uint> pid = bus.interface()->servicePid(name);
        if (pid.isValid() && pid.value() == uint(::getpid()))
            return true;
    }
    list.endArray();
    return false;
}

} // namespace

class TestOwnWindows : public QObject
{
    Q_OBJECT

private slots:
    void ownWindowsAreNeverAsked()
    {
        if (!insideDesktopSession())
            QSKIP("run through tests/desktop-session");
        QVERIFY(g_accessibilityOn);
        const std::unique_ptr<X11Display> display = X11Display::open();
        AtspiBackend backend(display.get());
        QVERIFY(backend.isConnected());
        QWidget window;
        window.setWindowTitle(QStringLiteral("Our own window"));
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY2(waitUntil(ownProcessOnAccessibilityBus), "this process did not join the accessibility bus");

        // A long timeout: asking our own windows would block for all of it.
        QCOMPARE(backend.systemWideElement().setMessagingTimeout(8), AXError::Success);
        QElapsedTimer timer;
        timer.start();
        const AXElement own = backend.applicationElement(::getpid());
        QCOMPARE(own.copyAttributeValue(AXAttribute::FocusedWindow).error, AXError::CannotComplete);
        QCOMPARE(own.copyAttributeValue(AXAttribute::Role).error, AXError::CannotComplete);
        // The system-wide focus skips us (our window is the active one) instead of stalling.
        const AXError focusError = backend.systemWideElement().copyAttributeValue(AXAttribute::FocusedUIElement).error;
        QVERIFY(focusError == AXError::NoValue || focusError == AXError::Success);
        QVERIFY2(timer.elapsed() < 4000, "a request waited for our own process");
        QCOMPARE(backend.systemWideElement().setMessagingTimeout(0), AXError::Success);
    }
};

QTEST_MAIN(TestOwnWindows)
#include "dtst_ownwindows.moc"
