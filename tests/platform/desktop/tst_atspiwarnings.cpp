// The accessibility library's warning that comes with every GTK 4 dialog stays off standard
// error (it goes to the debug log, off here); its other messages still reach standard error.

#include "AtspiWarnings.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

// What the library writes to standard error while `write` runs.
QByteArray standardErrorOf(const std::function<void()> &write)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "<no capture file>";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    write();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile written(capture.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("<unreadable capture>");
}

void warn(const char *message) { g_log("dbind", G_LOG_LEVEL_WARNING, "%s", message); }

} // namespace

class TestAtspiWarnings : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheCacheWarningLeavesStandardError()
    {
        qunsetenv("TROVEL_NUBI_DEBUG");
        routeAccessibilityLibraryWarnings();
        const QByteArray written = standardErrorOf([] {
            warn("AT-SPI: Error in GetItems, sender=:1.42, error=Method \"GetItems\" with signature \"\" on "
                 "interface \"org.a11y.atspi.Cache\" doesn't exist at /org/a11y/atspi/cache");
            warn("AT-SPI: Could not obtain desktop path or name");
            g_log("dbind", G_LOG_LEVEL_CRITICAL, "%s", "a critical message");
        });
        QVERIFY2(!written.contains("GetItems"), written.constData());
        QVERIFY2(written.contains("dbind-WARNING") && written.contains("Could not obtain desktop path or name"),
                 written.constData());
        QVERIFY2(written.contains("a critical message"), written.constData());
    }
};

QTEST_GUILESS_MAIN(TestAtspiWarnings)
#include "tst_atspiwarnings.moc"
