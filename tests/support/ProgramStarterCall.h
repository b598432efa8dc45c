#pragma once

#include "ProgramStarter.h"

#include <functional>

// Starts programs by a test's function (arguments, working directory → started) while it lives.
class ProgramStarterCall final : public ProgramStarter
{
public:
    using Call = std::function<bool(const QStringList &arguments, const QString &workingDirectory)>;

    explicit ProgramStarterCall(Call call)
        : m_call(std::move(call))
    {
    }

    bool start(const QStringList &arguments, const QString &workingDirectory) override
    {
        return m_call(arguments, workingDirectory);
    }

private:
    const Call m_call;
    Scope m_installed{this};
};
