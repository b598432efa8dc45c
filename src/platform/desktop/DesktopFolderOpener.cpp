#include "DesktopFolderOpener.h"

#include "DesktopEntry.h"
#include "Dispatch.h"
#include "MimeApps.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QTemporaryFile>

namespace {

// gio ends once the handler has started; a desktop whose handler is started over D-Bus may
// take a while to answer.
constexpr int gioTimeoutMs = 60 * 1000;

QString tr(const char *text) { return QCoreApplication::translate("FolderOpener", text); }

// The last line gio wrote, its complaint ("gio: file:///…: No application is registered…").
QString lastLine(const QByteArray &output)
{
    const QStringList lines = QString::fromLocal8Bit(output).trimmed().split(QLatin1Char('\n'));
    return lines.constLast().trimmed().left(500);
}

} // namespace

DesktopFolderOpener::DesktopFolderOpener()
    : m_fileManagerName(std::async(std::launch::async, [] { return MimeApps::fileManagerName(); }).share())
{
}

// The look-up reads a few small files: it is waited for here, when the program ends, if ever.
DesktopFolderOpener::~DesktopFolderOpener() = default;

QString DesktopFolderOpener::fileManagerName() const
{
    if (m_fileManagerName.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return {};
    return m_fileManagerName.get();
}

QStringList DesktopFolderOpener::gioArguments(const QString &gioPath, const QUrl &folder)
{
    return {gioPath, QStringLiteral("open"), QString::fromUtf8(folder.toEncoded())};
}

std::optional<QString> DesktopFolderOpener::openWithGio(const QString &gioPath, const QUrl &folder)
{
    // The handler gio starts inherits its standard error: a file, not a pipe, so that the file
    // manager can go on writing to it after gio and this process have gone. Without one (a full
    // disk) gio's exit status alone tells.
    QTemporaryFile complaint;
    const bool keepsComplaint = complaint.open();
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(keepsComplaint ? complaint.fileName() : QProcess::nullDevice());
    const QStringList arguments = gioArguments(gioPath, folder);
    process.start(arguments.first(), arguments.mid(1));
    if (!process.waitForStarted(gioTimeoutMs))
        return tr("The program “gio” could not be started: %1").arg(process.errorString());
    if (!process.waitForFinished(gioTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return tr("The file manager did not answer in time.");
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return std::nullopt;
    const QString said = keepsComplaint ? lastLine(complaint.readAll()) : QString();
    return said.isEmpty() ? tr("No file manager could open the folder.") : said;
}

void DesktopFolderOpener::openFolder(const QUrl &folder, Done done)
{
    if (!folder.isLocalFile()) {
        Dispatch::main([done = std::move(done)] { done(tr("Only folders on this computer can be opened.")); });
        return;
    }
    const QString gio = Launcher::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        // Qt's own opener answers only whether it could start xdg-open.
        Dispatch::main([folder, done = std::move(done)] {
            if (QDesktopServices::openUrl(folder))
                done(std::nullopt);
            else
                done(tr("No file manager is set up on this computer."));
        });
        return;
    }
    DispatchQueue::global(QoS::Default).async([gio, folder, done = std::move(done)] {
        std::optional<QString> problem = openWithGio(gio, folder);
        Dispatch::main([done, problem = std::move(problem)] { done(problem); });
    });
}
