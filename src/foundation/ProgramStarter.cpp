/*
 * Provides a program starter that refuses every start, as the shared none() instance, and a system
 * one that hands detached starts to Launcher.
 */
#include "ProgramStarter.h"

#include "DesktopEntry.h"

namespace {

class NoProgramStarter final : public ProgramStarter
{
public:
    bool start(const QStringList &, const QString &) override { return false; }
};

} // namespace

ProgramStarter &ProgramStarter::none()
{
    static NoProgramStarter none;
    return none;
}

bool SystemProgramStarter::start(const QStringList &arguments, const QString &workingDirectory)
{
    return Launcher::startDetached(arguments, workingDirectory);
}
