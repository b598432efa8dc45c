#pragma once

// The programs whose file dialogs the desktop tests and the recognition benchmark read: one
// per toolkit a Linux desktop shows file dialogs with. Each is started with a title of the
// test's choosing, in a given folder (Save dialogs with the name "out.txt").

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

enum class DialogProgram {
    Zenity, // GTK 3
    Qt,     // Qt 6's own dialog (tests/platform/desktop/qtfiledialog.cpp)
    Gtk4,   // tests/support/gtk4filedialog.py
    Kde,    // kdialog with KDE's platform theme: KDE's own dialog
    Qt5,    // kdialog without a platform theme: Qt 5's own dialog
    Portal, // a GTK 4 native chooser shown by xdg-desktop-portal-gtk in the portal's process
};
enum class DialogMode { Open, Save, Folder };

struct DialogLaunch
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

inline DialogLaunch dialogLaunch(DialogProgram program, DialogMode mode, const QString &folder, const QString &title)
{
    DialogLaunch launch;
    const QString savePath = QDir(folder).filePath(QStringLiteral("out.txt"));
    const QString gtk4Helper = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("gtk4filedialog.py"));
    const QString modeName = mode == DialogMode::Open ? QStringLiteral("open")
        : mode == DialogMode::Save                    ? QStringLiteral("save")
                                                      : QStringLiteral("folder");
    switch (program) {
    case DialogProgram::Zenity:
        launch.program = QStringLiteral("zenity");
        launch.arguments = {QStringLiteral("--file-selection"), QStringLiteral("--title=") + title};
        if (mode == DialogMode::Save)
            launch.arguments << QStringLiteral("--save") << QStringLiteral("--filename=") + savePath;
        else
            launch.arguments << QStringLiteral("--filename=") + folder + QLatin1Char('/');
        if (mode == DialogMode::Folder)
            launch.arguments << QStringLiteral("--directory");
        break;
    case DialogProgram::Qt: {
        // Built beside the desktop tests; the benchmarks find it there too.
        const QDir here(QCoreApplication::applicationDirPath());
        launch.program = here.filePath(QStringLiteral("tn_qtfiledialog"));
        if (!QFileInfo::exists(launch.program))
            launch.program = here.filePath(QStringLiteral("../tests/tn_qtfiledialog"));
        launch.arguments = {modeName, folder, title};
        break;
    }
    case DialogProgram::Gtk4:
    case DialogProgram::Portal:
        launch.program = gtk4Helper;
        launch.arguments = {modeName, folder, title};
        if (program == DialogProgram::Portal) {
            launch.arguments << QStringLiteral("--native");
            launch.environment.insert(QStringLiteral("GDK_DEBUG"), QStringLiteral("portals"));
        }
        break;
    case DialogProgram::Kde:
    case DialogProgram::Qt5:
        launch.program = QStringLiteral("kdialog");
        launch.arguments = {QStringLiteral("--title"), title};
        if (mode == DialogMode::Open)
            launch.arguments << QStringLiteral("--getopenfilename") << folder + QLatin1Char('/');
        else if (mode == DialogMode::Save)
            launch.arguments << QStringLiteral("--getsavefilename") << savePath;
        else
            launch.arguments << QStringLiteral("--getexistingdirectory") << folder;
        if (program == DialogProgram::Kde)
            launch.environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("kde"));
        else
            launch.environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        launch.environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        break;
    }
    return launch;
}
