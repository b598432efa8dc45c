#pragma once

#include "ProcessWide.h"

#include <QString>
#include <QStringList>

// How the program starts other programs (a terminal at a folder): from an argument list, never
// through a shell. The program installs SystemProgramStarter; until then nothing is started.
// Main thread.
class ProgramStarter : public ProcessWide<ProgramStarter>
{
public:
    virtual ~ProgramStarter() = default;

    // Starts arguments[0] with the remaining arguments, detached, in `workingDirectory` (the
    // current folder when empty); false when it could not be started there.
    virtual bool start(const QStringList &arguments, const QString &workingDirectory) = 0;

    // Starts nothing (and says so).
    static ProgramStarter &none();
};

// Starts programs as the system does (Launcher::startDetached).
class SystemProgramStarter final : public ProgramStarter
{
public:
    bool start(const QStringList &arguments, const QString &workingDirectory) override;
};
