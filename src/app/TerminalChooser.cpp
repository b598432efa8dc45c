/*
 * Checks, pictures and lets the user pick the program used as the terminal. A path counts as a
 * desktop entry only by its ".desktop" suffix; entries are judged by their parsed command and
 * icon, other paths as executable files. The picker's listing goes through a proxy filter over
 * Qt's file-system model.
 */
#include "TerminalChooser.h"

#include "DesktopEntry.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

namespace {

// Only the suffix decides, so a missing file or folder with this suffix also matches; callers test
// existence and folders first.
bool isDesktopEntryPath(const QString &path) { return path.endsWith(QLatin1String(".desktop")); }

// Hides every file of the dialog's listing that is neither a program nor a desktop entry.
class ProgramFilter : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        // Without a QFileSystemModel underneath nothing can be judged, so every row is kept.
        if (!files)
            return true;
        const QFileInfo info = files->fileInfo(files->index(sourceRow, 0, sourceParent));
        // Folders stay listed so the user can navigate; a desktop entry is listed even without the
        // run bit.
        return info.isDir() || isDesktopEntryPath(info.fileName()) || (info.isFile() && info.isExecutable());
    }
};

} // namespace

std::optional<QString> terminalChoiceProblem(const QString &path)
{
    const QFileInfo info(path);
    // A path such as "/usr/bin/" has an empty file name, so the message quotes the whole path.
    const QString name = info.fileName().isEmpty() ? path : info.fileName();
    if (!info.exists())
        return QCoreApplication::translate("Localizable", "“%1” does not exist.").arg(name);
    if (info.isDir())
        return QCoreApplication::translate("Localizable", "“%1” is a folder, not an app.").arg(name);
    // Existence and folders are tested first, so a missing "x.desktop" reports "does not exist"
    // rather than a missing command.
    if (isDesktopEntryPath(path)) {
        const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
        if (!entry || !entry->commandLine())
            return QCoreApplication::translate("Localizable", "“%1” does not say which program to start.").arg(name);
        return std::nullopt;
    }
    if (!info.isFile() || !info.isExecutable())
        return QCoreApplication::translate("Localizable", "“%1” is not a program that can be started.").arg(name);
    return std::nullopt;
}

QIcon terminalIcon(const QString &path)
{
    QString iconName;
    if (isDesktopEntryPath(path)) {
        if (const std::optional<DesktopEntry> entry = DesktopEntry::load(path))
            iconName = entry->icon;
    } else if (QFileInfo(path).isExecutable()) {
        // The first entry that starts this executable and names an icon wins.
        for (const DesktopEntry &entry : DesktopEntry::entriesForExecutable(path)) {
            if (!entry.icon.isEmpty()) {
                iconName = entry.icon;
                break;
            }
        }
    }
    // An absolute icon name is used as a file only when that file exists; otherwise it goes on to
    // the theme lookup.
    if (iconName.startsWith(QLatin1Char('/')) && QFileInfo(iconName).isFile())
        return QIcon(iconName);
    if (!iconName.isEmpty() && QIcon::hasThemeIcon(iconName))
        return QIcon::fromTheme(iconName);
    return QIcon();
}

std::optional<QString> chooseTerminalProgram(QWidget *parent)
{
    QFileDialog dialog(parent, QCoreApplication::translate("Localizable", "Choose a Terminal App"));
    // Qt applies a proxy model only to its own dialog, so the native one is turned off.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The dialog is the filter's parent and deletes it with itself.
    dialog.setProxyModel(new ProgramFilter(&dialog));
    const QString applications = QStringLiteral("/usr/share/applications");
    dialog.setDirectory(QFileInfo(applications).isDir() ? applications : QStringLiteral("/usr/bin"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
