#pragma once

#include "Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVersionNumber>

class QNetworkAccessManager;
class QNetworkReply;

// Update checks against an appcast: an RSS feed whose items describe releases, each with an
// <enclosure> whose "version" attribute (in any namespace) is the release's version and a
// <link> to its download page. A check fetches the feed, and when its newest release is newer
// than this program it announces the version and the page; nothing is downloaded or run.
//
// The feed must come over HTTPS (plain HTTP only from the loopback host, for local testing), be
// at most 1 MiB, declare no document type (so no entity tricks), hold only versions made of
// numbers and dots, and name an HTTPS download page; anything else is a failed check.
class AppcastUpdater : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { NewerVersion, UpToDate, Failed };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QString version; // the newest release's version text
        QUrl page;       // its download page
        QString error;   // why the check failed
    };

    static constexpr qint64 maximumFeedBytes = 1024 * 1024;
    static constexpr double requestTimeoutSeconds = 30;
    static constexpr double automaticInterval = 24 * 60 * 60;

    // The keys of the setting of automatic checks and of the time of the last check.
    static QString automaticChecksKey(); // Settings::checkForUpdatesAutomatically
    static QString lastCheckKey();       // Settings::lastUpdateCheckTime

    AppcastUpdater(const QUrl &feedUrl, const QString &currentVersion, QObject *parent = nullptr);
    ~AppcastUpdater() override;

    static bool isAcceptableFeedUrl(const QUrl &url);
    // Reads a feed's text; pure.
    static Result evaluateFeed(const QByteArray &xml, const QVersionNumber &current);

    // True when a feed address is set and no check is under way.
    bool canCheckForUpdates() const;
    // Starts the automatic checks: once a day while the setting is on, the first one a minute
    // after start when the last check is more than a day old.
    void startUpdater();
    // A check the user asked for; the result is reported with userInitiated true.
    void checkForUpdates();
    void checkInBackground();

signals:
    void checkFinished(const AppcastUpdater::Result &result, bool userInitiated);
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void check(bool userInitiated);
    void finish(QNetworkReply *reply, bool userInitiated);
    void automaticTick();

    const QUrl m_feedUrl;
    const QVersionNumber m_current;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    TaskHandle m_timeout;
    TaskHandle m_automatic;
};
