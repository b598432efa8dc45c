#include "ReportUploader.h"

#include "DebugLog.h"
#include "Scheduler.h"
#include "XdgDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>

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

namespace {

// The bytes a file or user name is made of: a match followed or preceded by one of these is part
// of a longer name.
bool isNameByte(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80;
}

// `home` with each of its components that is the user's name written "<user>".
QByteArray withNameMasked(const QByteArray &home, const QByteArray &name)
{
    if (name.isEmpty())
        return home;
    QList<QByteArray> components = home.split('/');
    for (QByteArray &component : components) {
        if (component == name)
            component = "<user>";
    }
    return components.join('/');
}

// Each place where `home` stands as a whole path: where a path begins with it, it becomes "~";
// inside a longer path (a backup of the home folder, a URL) only its user-name component goes.
// A place followed by more of a name ("/home/al" in "/home/alice") is another path.
void replaceHome(QByteArray &text, const QByteArray &home, const QByteArray &name)
{
    const QByteArray inside = withNameMasked(home, name);
    for (qsizetype at = text.indexOf(home); at >= 0; at = text.indexOf(home, at)) {
        const qsizetype end = at + home.size();
        if (end < text.size() && isNameByte(text.at(end))) {
            at += 1;
            continue;
        }
        const bool beginsPath = at == 0 || (text.at(at - 1) != '/' && !isNameByte(text.at(at - 1)));
        const QByteArray &replacement = beginsPath ? QByteArrayLiteral("~") : inside;
        text.replace(at, home.size(), replacement);
        at += replacement.size();
    }
}

} // namespace

QByteArray ReportUploader::withoutPersonalData(const QByteArray &report)
{
    const QString home = XdgDirectories::home();
    return withoutPersonalData(report, {home, QFileInfo(home).canonicalFilePath()}, XdgDirectories::userName());
}

QByteArray ReportUploader::withoutPersonalData(const QByteArray &report, const QStringList &homes,
                                               const QString &userName)
{
    QByteArray text = report;
    // The home folder as given and as it really is (HOME may be a link): longest first, so that
    // one form inside another is not left half replaced.
    QList<QByteArray> forms;
    for (const QString &home : homes) {
        const QByteArray form = QFile::encodeName(QDir::cleanPath(home));
        if (home.startsWith(QLatin1Char('/')) && form.size() > 1 && !forms.contains(form))
            forms.append(form);
    }
    std::sort(forms.begin(), forms.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    // The user's name goes only with the home folder: elsewhere it may name a system folder
    // ("/usr/lib" of a user called "lib") that the report's reader must find again.
    const QByteArray name = QFile::encodeName(userName);
    for (const QByteArray &form : std::as_const(forms))
        replaceHome(text, form, name);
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
