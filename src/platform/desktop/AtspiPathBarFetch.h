#pragma once

#include "Gtk3PathBar.h"

#include <dbus/dbus.h>

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// A GTK 3 path bar of many buttons (a folder hundreds of levels deep) read without a round trip
// per request: its children are asked for in one request, then the role and the name of every
// child in requests that all go out at once. The application answers them in a row, and the
// answers come in while the event loop runs: the bar is read in about the time the application
// takes to answer, rather than in thousands of round trips one after the other, and the thread
// never waits for it. Asked on the accessibility bus, of the application's name there.
//
// The requests go over a connection of the fetches' own (PathBarFetchBus): they are written out
// and the answers read when the fetch is looked at (pump(), which never waits for the socket),
// and no other handler of the accessibility bus runs then.
// What the fetch read is taken once done(). A fetch whose object goes drops the requests still
// out. Main thread only.
class PathBarFetch
{
public:
    // Sends the first request; none (nullptr) when it cannot be sent.
    static std::unique_ptr<PathBarFetch> start(DBusConnection *bus, const QString &busName, const QString &barPath);
    // Reads the answers that came in, without waiting for any.
    void pump();
    ~PathBarFetch();
    PathBarFetch(const PathBarFetch &) = delete;
    PathBarFetch &operator=(const PathBarFetch &) = delete;

    bool done() const { return m_failed || (m_listed && m_answered == 2 * m_children.size()); }
    // An answer was an error, or did not come: what was read tells nothing.
    bool failed() const { return m_failed; }
    // The answers in so far: more than at an earlier look means the fetch moved on.
    qsizetype answered() const { return m_answered + (m_listed ? 1 : 0); }
    // Since the fetch started.
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // Whether requests are still to be written out (at the next pump()).
    bool sending() const { return dbus_connection_has_messages_to_send(m_bus); }
    // The bar as read, once done() and not failed().
    Gtk3PathBar::PathBarReading reading() const;

private:
    PathBarFetch(DBusConnection *bus, const QString &busName, const QString &barPath);
    struct Call;
    bool send(DBusMessage *message, int index, bool isName);
    void answer(DBusMessage *reply, int index, bool isName);
    static void notify(DBusPendingCall *pending, void *data);

    DBusConnection *m_bus;
    QByteArray m_busName;
    QByteArray m_barPath;
    std::vector<DBusPendingCall *> m_pending;
    QList<Gtk3PathBar::PathBarEntry> m_children;
    qsizetype m_answered = 0;
    bool m_listed = false;
    bool m_failed = false;
    QElapsedTimer m_clock;
};

// The fetches' own connection to the accessibility bus, opened when first asked for (a blocking
// request to the session bus for the bus's address, and one to the bus itself) and closed with
// this object.
class PathBarFetchBus
{
public:
    PathBarFetchBus() = default;
    ~PathBarFetchBus();
    PathBarFetchBus(const PathBarFetchBus &) = delete;
    PathBarFetchBus &operator=(const PathBarFetchBus &) = delete;
    // The connection; none when the bus cannot be reached.
    DBusConnection *connection();

private:
    void close();
    DBusConnection *m_connection = nullptr;
    bool m_unreachable = false;
};
