#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// Sends the crash and hang reports kept in the reports folder to the reporting service named by
// a data source name, "https://<public key>@<host>/<project>" (the key 32 lowercase hexadecimal
// digits, the project a number): each report is posted as text to
// https://<host>/api/<project>/reports with the key in the "X-Report-Key" header, and deleted
// once the service accepted it (2xx). Before a report leaves the machine the user's home folder
// and name are replaced in it. Without a valid data source name nothing is sent.
class ReportUploader : public QObject
{
    Q_OBJECT

public:
    struct Endpoint
    {
        QUrl url;
        QByteArray publicKey;
    };

    // Plain HTTP is accepted only for the loopback host (local testing).
    static std::optional<Endpoint> parseDataSourceName(const QString &dsn);
    // The report's text with the home folder (as $HOME gives it and as it really is, should that
    // be a link) written "~" where a path begins with it, and where it stands inside a longer
    // path, its component that is the user's login name written "<user>". The name stays
    // everywhere else, so that module paths such as "/usr/lib/…" keep pointing at their files.
    static QByteArray withoutPersonalData(const QByteArray &report);
    // The same for the given home folders and user name. A home folder is replaced only where
    // no longer name goes on from it.
    static QByteArray withoutPersonalData(const QByteArray &report, const QStringList &homes, const QString &userName);

    ReportUploader(const QString &dataSourceName, const QString &reportsDirectory, QObject *parent = nullptr);

    bool isEnabled() const { return m_endpoint.has_value(); }
    // Posts every report of the folder, one request each. Does nothing when not enabled.
    void uploadPending();

signals:
    // After the last request of an upload answered (or at once when there was nothing to send).
    void finished(int sent, int failed);

private:
    std::optional<Endpoint> m_endpoint;
    QString m_directory;
    QNetworkAccessManager *m_network = nullptr;
    int m_pending = 0;
    int m_sent = 0;
    int m_failed = 0;
};
