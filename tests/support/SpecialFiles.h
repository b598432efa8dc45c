#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// Things that are no regular file, put where a program expects one: a folder, a named pipe (an
// open() for reading waits for a writer), a socket (open() fails) and a character device (the
// null device: making one needs root).
inline QStringList specialFileKinds()
{
    return {QStringLiteral("folder"), QStringLiteral("named pipe"), QStringLiteral("socket"), QStringLiteral("device")};
}

// Makes one of specialFileKinds() at `path`; skips the test where this system does not let it.
inline void makeSpecialFile(const QString &path, const QString &kind)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("named pipe")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == QLatin1String("socket")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY2(size_t(native.size()) < sizeof address.sun_path, native.constData());
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::close(fd);
        QCOMPARE(bound, 0);
    } else if (kind == QLatin1String("device")) {
        if (::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("cannot make a device file here (it needs root)");
    } else {
        QFAIL(qPrintable(QStringLiteral("no such kind: ") + kind));
    }
}
