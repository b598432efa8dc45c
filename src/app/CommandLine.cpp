/*
 * Reads the arguments main() received, left to right, before any window exists. Help and version
 * return text to print with status 0. The toolkit's own options are skipped, together with the
 * following value for those that take one. Any other argument ends parsing with a message and
 * status 2. Parsing stops at the first help, version or bad argument, so "--help --bogus" prints
 * the help.
 */
#include "CommandLine.h"

#include "BuildSettings.h"

#include <QFileInfo>

namespace CommandLine {

namespace {

// The toolkit's options (QGuiApplication's and QApplication's), which it also accepts with two
// dashes; the first list takes the next argument as its value.
bool isToolkitOption(QString argument, bool *takesValue)
{
    static const QStringList withValue{
        QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
        QStringLiteral("-platformtheme"),   QStringLiteral("-plugin"),
        QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"),    QStringLiteral("-session"),
        QStringLiteral("-display"),         QStringLiteral("-name"),
        QStringLiteral("-style"),           QStringLiteral("-stylesheet"),
        QStringLiteral("-geometry"),        QStringLiteral("-title"),
        QStringLiteral("-visual"),
    };
    static const QStringList alone{
        QStringLiteral("-reverse"), QStringLiteral("-widgetcount"), QStringLiteral("-nograb"),
        QStringLiteral("-dograb"),  QStringLiteral("-sync"),
    };
    // "--style" becomes "-style", so one list serves both the one-dash and the two-dash forms.
    if (argument.startsWith(QLatin1String("--")))
        argument.remove(0, 1);
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    // "-style=fusion" carries its value inline, so the next argument is not skipped. "-reverse=1"
    // is not in withValue, so parse treats it as unknown.
    if (equals > 0) {
        *takesValue = false;
        return withValue.contains(argument.left(equals));
    }
    *takesValue = withValue.contains(argument);
    return *takesValue || alone.contains(argument);
}

} // namespace

Outcome parse(const QStringList &arguments)
{
    // Messages name the program by its file name only: "/usr/bin/x" shows as "x". A fallback name
    // is used when the list is empty.
    const QString program =
        arguments.isEmpty() ? QStringLiteral("trovel-nubi") : QFileInfo(arguments.first()).fileName();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return {Outcome::Action::Print, helpText(program), 0};
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            return {Outcome::Action::Print, versionText(), 0};
        bool takesValue = false;
        if (isToolkitOption(argument, &takesValue)) {
            // Skips the option's value: "-platform xcb" uses up both arguments. A "-platform"
            // given last simply ends the loop.
            if (takesValue)
                ++i;
            continue;
        }
        // A leading dash marks an unknown option; anything else is a stray argument such as a file
        // name.
        const QString problem = argument.startsWith(QLatin1Char('-'))
            ? QStringLiteral("%1: unknown option '%2'").arg(program, argument)
            : QStringLiteral("%1: unexpected argument '%2'").arg(program, argument);
        return {Outcome::Action::Fail,
                problem + QStringLiteral("\nTry '%1 --help' for more information.\n").arg(program), 2};
    }
    // The default Outcome is Run, with empty text and status 0.
    return {};
}

QString helpText(const QString &programName)
{
    return QStringLiteral("Usage: %1 [OPTION]\n"
                          "Puts a tree of your folders beside the Open and Save dialogs of other applications.\n"
                          "It lives in the system tray; starting it again while it runs shows its settings.\n"
                          "\n"
                          "  -h, --help     print this help and exit\n"
                          "  -v, --version  print the version and exit\n")
        .arg(programName);
}

QString versionText() { return QStringLiteral("Trovel Nubi %1\n").arg(BuildSettings::version()); }

} // namespace CommandLine
