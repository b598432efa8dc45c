#pragma once

// What start-up starts, for tests: each call is written to a log (often shared with the other
// doubles, to see the order of the calls) instead of starting the layers below; the reporter's
// options and the opened addresses are kept for the test to read.

#include "CompanionAppDelegate.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class RecordingStartupServices : public CompanionAppDelegate::Services
{
public:
    explicit RecordingStartupServices(QStringList &log)
        : m_log(log)
    {
    }

    std::optional<CrashReporterOptions> reporterOptions;
    QList<QUrl> opened;
    bool linksOpen = true; // what openUrl answers

    void startPreferencesSync() override { m_log << QStringLiteral("startPreferencesSync"); }
    void createFavoritesFolder() override { m_log << QStringLiteral("createFavoritesFolder"); }
    void buildCompanionRoots() override { m_log << QStringLiteral("buildCompanionRoots"); }
    std::optional<QString> startTreeMonitor() override
    {
        m_log << QStringLiteral("startTreeMonitor");
        return QStringLiteral("no inotify here");
    }
    void observeNetHistory() override { m_log << QStringLiteral("observeNetHistory"); }
    void startTagQuery() override { m_log << QStringLiteral("startTagQuery"); }
    void startCrashReporter(const CrashReporterOptions &options) override
    {
        m_log << QStringLiteral("startCrashReporter");
        reporterOptions = options;
    }
    void openUrl(const QUrl &url, const std::function<void(bool)> &done) override
    {
        opened << url;
        done(linksOpen);
    }

private:
    QStringList &m_log;
};
