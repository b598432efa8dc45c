// The clipboard, folder opener and volume ejector layers of the desktop.
#include "DesktopFolderOpener.h"
#include "DesktopLayers.h"
#include "DesktopVolumeEjector.h"
#include "FixedMountTable.h"
#include "MountTable.h"
#include "RecordingClipboard.h"
#include "RecordingFolderOpener.h"
#include "RecordingVolumeEjector.h"
#include "SystemClipboard.h"
#include "TestEnvironment.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// ResolveDevice answers with this path for /dev/sdz1, and its last section, "sdz1", is what
// prefixes the block's calls in the record, as in "sdz1 Unmount".
const QString blockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdz1");
// Given as the block's Drive property; its last section, "Stick", prefixes every call made on the
// drive, as in "Stick Get CanPowerOff".
const QString drivePath = QStringLiteral("/org/freedesktop/UDisks2/drives/Stick");

// A disk service on a private bus that answers what the ejector asks, records the calls, and
// fails the unmount when told to.
class FakeUDisks final : public QDBusVirtualObject
{
public:
    // One entry per message received, in order: the last section of the object path, a space, the
    // member, and for a property Get the property's name too, as in "sdz1 Get Drive".
    QStringList calls;
    // Sent as the text of the DeviceBusy error reply, which the ejector hands back as the
    // failure's recovery.
    QString unmountError; // empty: the unmount succeeds
    // Answered for the drive's CanPowerOff property; when false the ejector goes on to ask for
    // Ejectable and calls Eject instead of PowerOff.
    bool canPowerOff = true;

    // Gives no introspection data; each call is answered from handleMessage alone.
    QString introspect(const QString &) const override { return {}; }

    // Registered with SubPath, so it gets calls for the manager, the block and the drive alike; it
    // returns true for each, so each message gets exactly one reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        // Recorded before any reply is chosen, so a refused Unmount still shows in the list;
        // Properties.Get carries the interface first and the property name second, hence value(1).
        calls.append(message.path().section('/', -1) + QLatin1Char(' ') + member
                     + (member == QLatin1String("Get") ? QLatin1Char(' ') + args.value(1).toString() : QString()));
        // The default is an empty success reply, which is what PowerOff, Eject and an Unmount
        // without an error get.
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("ResolveDevice")) {
            // The first argument is a dictionary of device specs; only its "path" entry is
            // matched, against /dev/sdz1, the device the test's mount table lists.
            const QVariantMap spec = qdbus_cast<QVariantMap>(args.value(0));
            QList<QDBusObjectPath> found;
            if (spec.value(QStringLiteral("path")) == QLatin1String("/dev/sdz1"))
                found.append(QDBusObjectPath(blockPath));
            // Any other device resolves to an empty list of objects.
            reply = message.createReply(QVariant::fromValue(found));
        } else if (member == QLatin1String("Unmount") && !unmountError.isEmpty()) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), unmountError);
        } else if (member == QLatin1String("Get")) {
            const QString name = args.value(1).toString();
            QVariant value;
            // Drive leads to the drive object, CanPowerOff follows the flag, and any other
            // property, such as Ejectable, reads true.
            if (name == QLatin1String("Drive"))
                value = QVariant::fromValue(QDBusObjectPath(drivePath));
            else if (name == QLatin1String("CanPowerOff"))
                value = canPowerOff;
            else
                value = true;
            // Properties.Get returns a variant, so the value is wrapped before it goes into the
            // reply.
            reply = message.createReply(QVariant::fromValue(QDBusVariant(value)));
        }
        // The reply goes out on the connection the call came in on.
        connection.send(reply);
        return true;
    }
};

} // namespace

// One private dbus-daemon serves every test here; m_dir holds the fake gio script and the
// mount-point paths the eject tests use.
class TestDesktopActions : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    // The first line dbus-daemon prints; each eject test opens its own named connections to it.
    QString m_busAddress;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // --print-address=1 writes the bus address to file descriptor 1, standard output, which
        // this process reads.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is needed (package dbus)");
        // QTRY_VERIFY keeps waiting, up to its default timeout, until the daemon has printed its
        // address line.
        QTRY_VERIFY(m_bus.canReadLine());
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_busAddress.isEmpty());
    }

    void cleanupTestCase()
    {
        TestEnvironment::useRealVolumeFacts();
        // Waiting after terminate makes sure the daemon is gone before the test program exits.
        m_bus.terminate();
        m_bus.waitForFinished();
    }

    // The gnome-copied-files form is "copy" followed by one percent-encoded URL per line, with no
    // trailing newline: a space becomes %20 and "é" becomes %C3%A9, and a folder keeps its
    // trailing slash.
    void filesGoOnTheClipboardInEveryFormFileManagersRead()
    {
        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/data/Work Files/")),
                               QUrl::fromLocalFile(QStringLiteral("/data/é"))};
        std::unique_ptr<QMimeData> data(Clipboard::filesMimeData(urls, QStringLiteral("Work Files")));
        QCOMPARE(data->urls(), urls);
        QCOMPARE(data->text(), QStringLiteral("Work Files"));
        QCOMPARE(data->data(QStringLiteral("x-special/gnome-copied-files")),
                 QByteArray("copy\nfile:///data/Work%20Files/\nfile:///data/%C3%A9"));

        SystemClipboard system;
        system.setFiles(urls.mid(0, 1), QStringLiteral("Work Files"));
        const QMimeData *shown = QGuiApplication::clipboard()->mimeData();
        QVERIFY(shown);
        QCOMPARE(shown->urls(), urls.mid(0, 1));
        QCOMPARE(shown->text(), QStringLiteral("Work Files"));
        // Setting text replaces the files set before it, so afterwards the clipboard holds no
        // URLs.
        system.setText(QStringLiteral("/data/Work Files"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/data/Work Files"));
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasUrls());
    }

    void installedLayersReplaceTheDesktopsAndCanBeRemoved()
    {
        RecordingClipboard clipboard;
        RecordingFolderOpener opener;
        RecordingVolumeEjector ejector;
        // Until the desktop's services are installed, nothing reaches the desktop.
        QVERIFY(!dynamic_cast<SystemClipboard *>(&Clipboard::current()));
        // The outer optional records that the callback ran and the inner one holds the problem it
        // reported; the folder opener in place before DesktopServices reports a problem, and never
        // before openFolder has returned.
        std::optional<std::optional<QString>> told;
        FolderOpener::current().openFolder(QUrl::fromLocalFile(m_dir.path()), [&](const auto &p) { told = p; });
        QVERIFY(!told); // never before the call has returned
        QTRY_VERIFY(told.has_value());
        QVERIFY(told->has_value());
        std::optional<EjectFailure> refused;
        VolumeEjector::current().eject(QStringLiteral("/media/Stick"), [&](auto f) { refused = f; });
        // The volume ejector in place before DesktopServices refuses at once, inside the call,
        // naming the volume by its last path section.
        QVERIFY(refused);
        QCOMPARE(refused->message, QStringLiteral("The volume “Stick” can’t be ejected."));
        {
            // While it lives, the system clipboard, opener and ejector are current; layers set
            // inside its scope replace them, and once it is destroyed neither those nor the
            // recording ones stay current.
            DesktopServices services;
            QVERIFY(dynamic_cast<SystemClipboard *>(&Clipboard::current()));
            QVERIFY(dynamic_cast<DesktopFolderOpener *>(&FolderOpener::current()));
            QVERIFY(dynamic_cast<DesktopVolumeEjector *>(&VolumeEjector::current()));
            Clipboard::setCurrent(&clipboard);
            FolderOpener::setCurrent(&opener);
            VolumeEjector::setCurrent(&ejector);
            QCOMPARE(&Clipboard::current(), &clipboard);
            QCOMPARE(&FolderOpener::current(), &opener);
            QCOMPARE(&VolumeEjector::current(), &ejector);
        }
        QVERIFY(!dynamic_cast<SystemClipboard *>(&Clipboard::current()));
        QVERIFY(!dynamic_cast<RecordingClipboard *>(&Clipboard::current()));
        QVERIFY(!dynamic_cast<DesktopFolderOpener *>(&FolderOpener::current()));
        QVERIFY(!dynamic_cast<RecordingFolderOpener *>(&FolderOpener::current()));
        QVERIFY(!dynamic_cast<DesktopVolumeEjector *>(&VolumeEjector::current()));
        QVERIFY(!dynamic_cast<RecordingVolumeEjector *>(&VolumeEjector::current()));
    }

    void folderOpensThroughAnArgumentList()
    {
        // A folder whose name looks like an option or holds shell syntax stays one argument, and
        // a URL, which never starts with "-".
        const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/data/-rf; $(x)/"));
        // Exactly three arguments, program, "open" and the URL, so no shell ever parses the name,
        // and the URL starts with "file:" rather than "-".
        const QStringList arguments = DesktopFolderOpener::gioArguments(QStringLiteral("/usr/bin/gio"), folder);
        QCOMPARE(arguments.size(), 3);
        QCOMPARE(arguments.mid(0, 2), QStringList({QStringLiteral("/usr/bin/gio"), QStringLiteral("open")}));
        QVERIFY(arguments.at(2).startsWith(QLatin1String("file:///data/")));
        QCOMPARE(QUrl(arguments.at(2)), folder);
        std::optional<std::optional<QString>> told;
        // A web URL is not a local folder; the opener reports a problem for it instead of running
        // gio.
        DesktopFolderOpener().openFolder(QUrl(QStringLiteral("https://example.org/")),
                                         [&](const auto &p) { told = p; });
        QTRY_VERIFY(told.has_value());
        QVERIFY(told->has_value());
    }

    // gio's verdict is the opening's: a start that fails, a complaint and a non-zero exit are
    // failures told with gio's own words; only a clean exit is success.
    void gioOutcomeIsTheOpeningsOutcome_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("problem");
        QTest::newRow("opened") << QByteArray("#!/bin/sh\nexit 0\n") << QString();
        QTest::newRow("no handler") << QByteArray("#!/bin/sh\necho 'gio: file:///x/: No application is registered as "
                                                  "handling this file' >&2\nexit 2\n")
                                    << "gio: file:///x/: No application is registered as handling this file";
        QTest::newRow("silent failure") << QByteArray("#!/bin/sh\nexit 1\n")
                                        << "No file manager could open the folder.";
        // A script that kills itself exits through a signal, which counts as a failure with the
        // generic message.
        QTest::newRow("killed") << QByteArray("#!/bin/sh\nkill -9 $$\n") << "No file manager could open the folder.";
        // "*" stands for any non-empty problem, since the text comes from the failed start and not
        // from the script.
        QTest::newRow("cannot be run") << QByteArray("#!/no/such/interpreter\n") << "*";
    }

    void gioOutcomeIsTheOpeningsOutcome()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, problem);
        // Every row writes the same file; Truncate keeps a shorter script from leaving the tail of
        // a longer one behind.
        const QString gio = m_dir.filePath(QStringLiteral("gio"));
        QFile file(gio);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.close();
        // The owner-execute bit is what lets the script run as a program.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The scripts never look at their argument, so the folder need not exist; its quotes and
        // control byte only have to reach gio as a single argument.
        const QUrl folder = QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/a \"quoted\" \x01 folder/"));
        // No value means the opening succeeded; a value is the problem to show.
        const std::optional<QString> outcome = DesktopFolderOpener::openWithGio(gio, folder);
        if (problem.isEmpty())
            QVERIFY2(!outcome, qPrintable(outcome.value_or(QString())));
        else if (problem == QLatin1String("*"))
            QVERIFY(outcome && !outcome->isEmpty());
        else
            QCOMPARE(outcome, std::optional<QString>(problem));
    }

    void ejectUnmountsThroughUDisksThenPowersTheDriveOff_data()
    {
        QTest::addColumn<QString>("unmountError");
        QTest::addColumn<bool>("canPowerOff");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("recovery");

        const QString resolve = QStringLiteral("Manager ResolveDevice");
        const QString unmount = QStringLiteral("sdz1 Unmount");
        const QString drive = QStringLiteral("sdz1 Get Drive");
        // Unmount first, then the block's Drive property, then the drive's CanPowerOff; true leads
        // straight to PowerOff.
        QTest::newRow("power off") << QString() << true
                                   << QStringList{resolve, unmount, drive, QStringLiteral("Stick Get CanPowerOff"),
                                                  QStringLiteral("Stick PowerOff")}
                                   << QString();
        // With CanPowerOff false the ejector asks for Ejectable, which the fake answers true, and
        // ejects the medium.
        QTest::newRow("eject medium") << QString() << false
                                      << QStringList{resolve,
                                                     unmount,
                                                     drive,
                                                     QStringLiteral("Stick Get CanPowerOff"),
                                                     QStringLiteral("Stick Get Ejectable"),
                                                     QStringLiteral("Stick Eject")}
                                      << QString();
        // A refused unmount ends the eject: no drive call follows, and the error text becomes the
        // recovery.
        QTest::newRow("busy") << QStringLiteral("target is busy") << true << QStringList{resolve, unmount}
                              << QStringLiteral("target is busy");
    }

    void ejectUnmountsThroughUDisksThenPowersTheDriveOff()
    {
        QFETCH(QString, unmountError);
        QFETCH(bool, canPowerOff);
        QFETCH(QStringList, calls);
        QFETCH(QString, recovery);

        const QString stick = m_dir.filePath(QStringLiteral("Stick"));
        // A single /proc/self/mountinfo line: mount id 36, parent 1, device 8:17, root "/", the
        // stick path as mount point, then after "-" the vfat filesystem from /dev/sdz1, the only
        // device the fake resolves.
        FixedMountTable mounts(std::make_shared<MountTable>(
            MountTable::parse("36 1 8:17 / " + stick.toUtf8() + " rw,relatime - vfat /dev/sdz1 rw\n")));

        const QString name =
            QStringLiteral("fake-udisks-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        QDBusConnection service = QDBusConnection::connectToBus(m_busAddress, name);
        FakeUDisks udisks;
        udisks.unmountError = unmountError;
        udisks.canPowerOff = canPowerOff;
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.UDisks2")));
        QVERIFY(service.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &udisks,
                                              QDBusConnection::SubPath));
        const QString address = m_busAddress;
        // The ejector opens a separate "client" connection, so its calls reach the fake service
        // through the bus.
        DesktopVolumeEjector ejector(
            [address] { return QDBusConnection::connectToBus(address, QStringLiteral("client")); });

        bool finished = false;
        std::optional<EjectFailure> outcome;
        ejector.eject(stick, [&](std::optional<EjectFailure> failure) {
            finished = true;
            outcome = failure;
        });
        // The fake answers only while the event loop runs, which QTRY_VERIFY keeps spinning until
        // the callback has fired.
        QTRY_VERIFY(finished);
        QCOMPARE(udisks.calls, calls);
        if (recovery.isEmpty()) {
            QCOMPARE(outcome, std::nullopt);
        } else {
            QVERIFY(outcome);
            QCOMPARE(outcome->message, QStringLiteral("The volume “Stick” can’t be ejected."));
            QCOMPARE(outcome->recovery, recovery);
        }
        // Unregistering the name and the object frees the well-known name, so the next row can
        // register it again.
        service.unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"));
        service.unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
        QDBusConnection::disconnectFromBus(name);
    }

    void ejectFailsClearlyWithoutTheDiskService()
    {
        const QString stick = m_dir.filePath(QStringLiteral("Stick"));
        FixedMountTable mounts(std::make_shared<MountTable>(
            MountTable::parse("36 1 8:17 / " + stick.toUtf8() + " rw,relatime - vfat /dev/sdz1 rw\n")));
        const QString address = m_busAddress;
        // A bus where nobody owns the service's name, and no bus at all.
        DesktopVolumeEjector withoutService(
            [address] { return QDBusConnection::connectToBus(address, QStringLiteral("client")); });
        DesktopVolumeEjector withoutBus([] {
            return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
        });
        // ejectNow answers inside the call; both a bus where nobody owns the disk service's name
        // and a bus that can't be reached give a failure whose recovery names UDisks2.
        for (const DesktopVolumeEjector *ejector : {&withoutService, &withoutBus}) {
            const auto failure = ejector->ejectNow(stick);
            QVERIFY(failure);
            QCOMPARE(failure->message, QStringLiteral("The volume “Stick” can’t be ejected."));
            QVERIFY2(failure->recovery.contains(QLatin1String("UDisks2")), qPrintable(failure->recovery));
        }

        // A path that is no longer a mounted volume.
        const auto gone = withoutService.ejectNow(m_dir.filePath(QStringLiteral("Other")));
        QVERIFY(gone);
        // "Other" is not in the one-line mount table, so it counts as no longer mounted.
        QCOMPARE(gone->recovery, QStringLiteral("It is no longer mounted."));
    }

    void recordingEjectorFinishesRequestsInOrder()
    {
        // The recording ejector stores each request path and calls no callback until finishNext,
        // which answers the oldest request still open.
        RecordingVolumeEjector ejector;
        QList<std::optional<EjectFailure>> outcomes;
        ejector.eject(QStringLiteral("/media/a"), [&](auto f) { outcomes.append(f); });
        ejector.eject(QStringLiteral("/media/b"), [&](auto f) { outcomes.append(f); });
        QCOMPARE(ejector.requests, QStringList({QStringLiteral("/media/a"), QStringLiteral("/media/b")}));
        ejector.finishNext(EjectFailure{QStringLiteral("busy"), {}});
        ejector.finishNext(std::nullopt);
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes.at(0)->message, QStringLiteral("busy"));
        QCOMPARE(outcomes.at(1), std::nullopt);
    }
};

// QTEST_MAIN creates a GUI application, which the clipboard test needs, unlike the other tests'
// QTEST_GUILESS_MAIN.
QTEST_MAIN(TestDesktopActions)
#include "tst_desktopactions.moc"
