#include "ReportUploader.h"

#include "DebugLog.h"
#include "Scheduler.h"
#include "XdgDirectories.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <cstring>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr qint64 maximumReportBytes = 512 * 1024;

} // namespace

std::optional<ReportUploader::Endpoint> ReportUploader::parseDataSourceName(const QString &dsn)
{
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const bool loopback = url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
    if (url.scheme() != QLatin1String("https") && !(url.scheme() == QLatin1String("http") && loopback))
        return std::nullopt;
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
    static const QRegularExpression project(QStringLiteral("^/([0-9]{1,16})$"));
    const QRegularExpressionMatch projectMatch = project.match(url.path());
    if (!key.match(url.userName()).hasMatch() || !url.password().isEmpty() || !projectMatch.hasMatch())
        return std::nullopt;
    Endpoint endpoint;
    endpoint.publicKey = url.userName().toLatin1();
    endpoint.url.setScheme(url.scheme());
    endpoint.url.setHost(url.host());
    endpoint.url.setPort(url.port());
    endpoint.url.setPath(QStringLiteral("/api/%1/reports").arg(projectMatch.captured(1)));
    return endpoint;
}

QByteArray ReportUploader::withoutPersonalData(const QByteArray &report)
{
    QByteArray text = report;
    const QByteArray home = QFile::encodeName(XdgDirectories::home());
    if (home.size() > 1)
        text.replace(home, "~");
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_name && std::strlen(entry->pw_name) > 2)
        text.replace(QByteArray(entry->pw_name), "<user>");
    return text;
}

ReportUploader::ReportUploader(const QString &dataSourceName, const QString &reportsDirectory, QObject *parent)
    : QObject(parent)
    , m_endpoint(parseDataSourceName(dataSourceName))
    , m_directory(reportsDirectory)
{
    if (!dataSourceName.isEmpty() && !m_endpoint)
        TN_DEBUG(QStringLiteral("ReportUploader: the data source name is not valid; nothing is sent"));
}

void ReportUploader::uploadPending()
{
    if (!m_endpoint || m_pending > 0)
        return;
    m_sent = m_failed = 0;
    const QFileInfoList reports = QDir(m_directory)
                                      .entryInfoList({QStringLiteral("crash-*.txt"), QStringLiteral("hang-*.txt")},
                                                     QDir::Files | QDir::NoSymLinks, QDir::Name);
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    for (const QFileInfo &info : reports) {
        QFile file(info.filePath());
        if (info.size() > maximumReportBytes || !file.open(QIODevice::ReadOnly)) {
            ++m_failed;
            continue;
        }
        QNetworkRequest request(m_endpoint->url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain; charset=utf-8"));
        request.setRawHeader("X-Report-Key", m_endpoint->publicKey);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network->post(request, withoutPersonalData(file.readAll()));
        ++m_pending;
        QPointer<QNetworkReply> watched(reply);
        Scheduler::main().after(30, [watched] {
            if (watched)
                watched->abort();
        });
        const QString path = info.filePath();
        connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
                QFile::remove(path);
                ++m_sent;
            } else {
                TN_DEBUG(QStringLiteral("ReportUploader: not sent (%1): %2").arg(status).arg(reply->errorString()));
                ++m_failed;
            }
            if (--m_pending == 0)
                emit finished(m_sent, m_failed);
        });
    }
    if (m_pending == 0)
        emit finished(m_sent, m_failed);
}
