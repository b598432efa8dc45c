/*
 * Checks an RSS update feed for a release newer than the running program. startUpdater schedules
 * automaticTick once after a minute and then hourly; the tick runs a background check only while
 * the setting is on and a day has passed since the last check. check keeps at most one request in
 * flight through m_reply, and caps it by size and by time. finish turns the reply into a Result
 * with evaluateFeed and emits checkFinished. evaluateFeed reads only the feed's text, so it can
 * run without the network.
 */
#include "AppcastUpdater.h"

#include "DebugLog.h"
#include "Preferences.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace {

// "1.2.10": numbers and dots only; anything else is not a version.
std::optional<QVersionNumber> parseVersion(const QString &text)
{
    // Example: " 1.2.10 " trims to "1.2.10", parses whole, and suffix equals the size. "1.2b"
    // stops parsing at "b", so suffix is 3 against a size of 4, and it is no version.
    const QString trimmed = text.trimmed();
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(trimmed, &suffix);
    if (version.isNull() || suffix != trimmed.size())
        return std::nullopt;
    // Normalizing drops trailing zero segments, so two spellings of one release compare equal.
    return version.normalized(); // "1.2.0" is "1.2"
}

// Only the error is set; outcome keeps its default of Failed, which is what callers test.
AppcastUpdater::Result failure(const QString &error)
{
    AppcastUpdater::Result result;
    result.error = error;
    return result;
}

} // namespace

QString AppcastUpdater::automaticChecksKey() { return Settings::checkForUpdatesAutomatically.key(); }

QString AppcastUpdater::lastCheckKey() { return Settings::lastUpdateCheckTime.key(); }

AppcastUpdater::AppcastUpdater(const QUrl &feedUrl, const QString &currentVersion, QObject *parent)
    : QObject(parent)
    , m_feedUrl(feedUrl)
    , m_current(QVersionNumber::fromString(currentVersion))
{
}

AppcastUpdater::~AppcastUpdater()
{
    // Stops the pending timeout and the hourly tick. Their lambdas also hold QPointers, so one
    // that still fires after destruction sees null and does nothing.
    m_timeout.cancel();
    m_automatic.cancel();
}

bool AppcastUpdater::isAcceptableFeedUrl(const QUrl &url)
{
    // A URL with no host, such as a bare path, is rejected before its scheme is looked at.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http")
        && (url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback());
}

// m_reply is a QPointer: finish clears it, and it also reads as null once the reply is destroyed.
// So this turns true again after each check.
bool AppcastUpdater::canCheckForUpdates() const { return isAcceptableFeedUrl(m_feedUrl) && !m_reply; }

void AppcastUpdater::startUpdater()
{
    if (!isAcceptableFeedUrl(m_feedUrl))
        return;
    Scheduler &scheduler = Scheduler::main();
    QPointer<AppcastUpdater> self(this);
    // The first tick comes one minute after start, so a launch after a long pause does not wait up
    // to an hour.
    scheduler.after(60, [self] {
        if (self)
            self->automaticTick();
    });
    // Hourly: a day may pass while the computer sleeps, and the setting may change meanwhile.
    m_automatic = scheduler.every(60 * 60, [self] {
        if (self)
            self->automaticTick();
    });
}

void AppcastUpdater::automaticTick()
{
    if (!Preferences::value(Settings::checkForUpdatesAutomatically))
        return;
    const double last = Preferences::value(Settings::lastUpdateCheckTime);
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // Example: last 1000 and now 87400 gives exactly 86400, the interval, so a check runs. A clock
    // set back (now below last) also triggers one, or the checks would stop until the clock caught
    // up.
    if (now - last >= automaticInterval || now < last)
        checkInBackground();
}

void AppcastUpdater::checkForUpdates() { check(true); }

void AppcastUpdater::checkInBackground() { check(false); }

void AppcastUpdater::check(bool userInitiated)
{
    // One request at a time: a second call while m_reply is set, or with a rejected feed URL, does
    // nothing.
    if (!canCheckForUpdates())
        return;
    // Created on the first check and owned by this object, so it lives as long as the updater.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_feedUrl);
    // Never from HTTPS down to HTTP, and not round and round.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Trovel Nubi/%1").arg(m_current.toString()));
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    emit canCheckForUpdatesChanged(false);
    // The time is stored when the request starts, not when it succeeds. A failed check therefore
    // also puts off the next automatic one by a day.
    UserDefaults::standard().set(lastCheckKey(), double(QDateTime::currentSecsSinceEpoch()));

    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // total is -1 while the size is unknown, so received bytes alone then enforce the cap.
        // abort makes the reply finish with OperationCanceledError.
        if (received > maximumFeedBytes || total > maximumFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] { finish(reply, userInitiated); });
    QPointer<QNetworkReply> watched(reply);
    // The timeout also aborts, so finish cannot tell a timed-out feed from an oversized one; its
    // message names both.
    m_timeout = Scheduler::main().after(requestTimeoutSeconds, [watched] {
        if (watched)
            watched->abort();
    });
}

void AppcastUpdater::finish(QNetworkReply *reply, bool userInitiated)
{
    m_timeout.cancel();
    // deleteLater keeps the reply readable for the rest of this method.
    reply->deleteLater();
    // Cleared before the emit below, so canCheckForUpdates reports true to the listeners.
    m_reply = nullptr;
    Result result;
    const qint64 available = reply->bytesAvailable();
    // A missing Content-Length converts to 0 and passes. Reading one byte past the limit lets
    // evaluateFeed reject a body that grew beyond it.
    if (available > maximumFeedBytes
        || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maximumFeedBytes)
        result = failure(QStringLiteral("The update feed is too large."));
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        result = failure(QStringLiteral("The update feed is too large or did not arrive in time."));
    else if (reply->error() != QNetworkReply::NoError)
        result = failure(reply->errorString());
    else
        result = evaluateFeed(reply->read(maximumFeedBytes + 1), m_current);
    if (result.outcome == Outcome::Failed)
        TN_DEBUG(QStringLiteral("AppcastUpdater: could not check: ") + result.error);
    emit canCheckForUpdatesChanged(canCheckForUpdates());
    // userInitiated passes through unchanged, so listeners can stay silent about background
    // results.
    emit checkFinished(result, userInitiated);
}

AppcastUpdater::Result AppcastUpdater::evaluateFeed(const QByteArray &xml, const QVersionNumber &current)
{
    // Checked again here because evaluateFeed is public and may get bytes that never passed
    // through finish.
    if (xml.size() > maximumFeedBytes)
        return failure(QStringLiteral("The update feed is too large."));
    QXmlStreamReader reader(xml);
    bool inItem = false;
    bool sawRss = false;
    QString versionText;
    QString pageText;
    QString enclosureText;
    Result newest;
    std::optional<QVersionNumber> newestVersion;

    // Runs at each closing item tag. It returns a Result only when the item's version is
    // malformed, which fails the whole feed.
    const auto closeItem = [&]() -> std::optional<Result> {
        if (versionText.isEmpty())
            return std::nullopt; // an item that is no release (news, for instance)
        const std::optional<QVersionNumber> version = parseVersion(versionText);
        if (!version)
            return failure(QStringLiteral("The update feed holds a version that is not a version: \"%1\".")
                               .arg(versionText.left(40)));
        // Comparison is segment by segment, so 1.10 beats 1.9. It is strictly greater, so of two
        // items with equal versions the first one kept stays.
        if (!newestVersion || *version > *newestVersion) {
            newestVersion = version;
            newest.version = versionText.trimmed();
            // The item's link wins; without one, the enclosure's url becomes the page.
            newest.page =
                QUrl(pageText.trimmed().isEmpty() ? enclosureText.trimmed() : pageText.trimmed(), QUrl::StrictMode);
        }
        return std::nullopt;
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Any document type declaration ends the check before any entity could be read.
            return failure(QStringLiteral("The update feed declares a document type, which a feed never needs."));
        case QXmlStreamReader::StartElement: {
            const QStringView name = reader.name();
            // The first element decides: anything other than rss at the root fails at once.
            if (!sawRss) {
                if (name != QLatin1String("rss"))
                    return failure(QStringLiteral("The update feed is not an RSS feed."));
                sawRss = true;
            } else if (name == QLatin1String("item")) {
                inItem = true;
                versionText.clear();
                pageText.clear();
                enclosureText.clear();
            } else if (inItem && name == QLatin1String("enclosure")) {
                // attribute.name() is the local name, so a version attribute carrying a namespace
                // prefix matches too.
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    if (attribute.name() == QLatin1String("version"))
                        versionText = attribute.value().toString();
                    else if (attribute.name() == QLatin1String("url"))
                        enclosureText = attribute.value().toString();
                }
            } else if (inItem && name == QLatin1String("link") && reader.namespaceUri().isEmpty()) {
                // Only a link with no namespace counts, so namespaced link elements are passed
                // over. readElementText takes the text and skips any child elements.
                pageText = reader.readElementText(QXmlStreamReader::SkipChildElements);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (reader.name() == QLatin1String("item")) {
                inItem = false;
                if (std::optional<Result> failed = closeItem())
                    return *failed;
            }
            break;
        default: break;
        }
    }
    if (reader.hasError())
        return failure(QStringLiteral("The update feed is not well-formed XML: %1").arg(reader.errorString()));
    if (!newestVersion)
        return failure(QStringLiteral("The update feed lists no release."));
    // An equal version means up to date. The page is cleared because nothing needs opening.
    if (*newestVersion <= current.normalized()) {
        newest.outcome = Outcome::UpToDate;
        newest.page = QUrl();
        return newest;
    }
    // The HTTPS rule applies only when a newer release is reported, the one case where the page is
    // handed on to be opened.
    if (!newest.page.isValid() || newest.page.scheme() != QLatin1String("https") || newest.page.host().isEmpty())
        return failure(QStringLiteral("The update feed's download page is not an HTTPS address."));
    newest.outcome = Outcome::NewerVersion;
    return newest;
}
