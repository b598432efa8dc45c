/*
 * Each accepted connection collects bytes in its own buffer until the header terminator and a body
 * of the announced Content-Length have arrived. The request line and headers are then parsed, the
 * request is recorded in arrival order, and the reply currently set by respond() is written with
 * "Connection: close" before the socket disconnects. One request is served per connection.
 */
#pragma once

// A small HTTP/1.1 server on the loopback interface for the network tests: it answers every
// request with the response set for it and records what it received.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class LocalHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    LocalHttpServer()
    {
        // No port is given, so the system picks a free one, which url() and port() then report.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Parenting each socket to the server makes it deleted together with the server.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }

    void respond(int status, const QByteArray &body, const QByteArray &type = "application/rss+xml")
    {
        m_status = status;
        m_body = body;
        m_type = type;
    }

    QList<Request> requests;

private:
    void read(QTcpSocket *socket)
    {
        // operator[] creates an empty buffer for a new socket; data from earlier readyRead signals
        // stays here until the request is complete.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        // Lines are split on '\n' and trimmed, so both CRLF and bare LF line ends parse.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length means no body. For example, with the terminator at offset 100
        // and a length of 20, the buffer must hold at least 124 bytes.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() - (end + 4) < length)
            return; // the body is still arriving
        request.body = buffer.mid(end + 4, length);
        // Any bytes past the announced body are dropped along with the buffer.
        m_buffers.remove(socket);
        requests.append(request);
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) + " Status\r\nContent-Type: " + m_type
            + "\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_type;
};
