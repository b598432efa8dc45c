#pragma once

#include <QString>
#include <QStringList>

// The program's own command line, read before anything needs a display: --help and --version
// print and end the program, an option it does not know ends it with a message and status 2.
// The toolkit's own options (-platform, -display, -style, ...) pass through to it untouched.
namespace CommandLine {

struct Outcome
{
    enum class Action { Run, Print, Fail };
    Action action = Action::Run;
    QString text;     // what to print: to standard output for Print, to standard error for Fail
    int exitCode = 0; // the status to end with, unless Run
};

// `arguments` as main() received them, the program's name first.
Outcome parse(const QStringList &arguments);

QString helpText(const QString &programName);
QString versionText();

} // namespace CommandLine
