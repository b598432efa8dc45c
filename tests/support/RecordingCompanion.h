#pragma once

// The dialog companion as the shell reaches it, for tests: its permission flag is the field a
// test sets, and every other call is written to a log the test reads (often shared with the
// other doubles, to see the order of the calls).

#include "CompanionControls.h"

#include <QStringList>

class RecordingCompanion final : public CompanionControls
{
public:
    explicit RecordingCompanion(QStringList &log)
        : m_log(log)
    {
    }

    bool trusted = false;

    bool isTrusted() const override { return trusted; }
    void setTrusted(bool value) override { m_log << QStringLiteral("setTrusted(%1)").arg(value); }
    void observeRunningApplications() override { m_log << QStringLiteral("observeRunningApplications"); }
    void updateDefersToCompanion(bool reconcile) override
    {
        m_log << QStringLiteral("updateDefersToCompanion(%1)").arg(reconcile ? "true" : "false");
    }
    void updateRunningState() override { m_log << QStringLiteral("updateRunningState"); }
    void openAccessibilitySettings() override { m_log << QStringLiteral("openAccessibilitySettings"); }
    void discardPanelIfDetached() override { m_log << QStringLiteral("discardPanelIfDetached"); }

private:
    QStringList &m_log;
};
