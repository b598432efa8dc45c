#pragma once

// A folder many levels below `base`, made one step at a time from the folder above it (openat
// and mkdirat), so that no call is given a path longer than one name: the whole path may come
// near PATH_MAX. Each level is named `name`. Returns the folder's path, or an empty string
// when a step failed.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

inline QString makeDeepFolder(const QString &base, int levels, const QByteArray &name = QByteArrayLiteral("d"))
{
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path = QFile::encodeName(base);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        if (::mkdirat(fd, name.constData(), 0700) != 0 && errno != EEXIST) {
            ::close(fd);
            return {};
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += '/' + name;
    }
    if (fd < 0)
        return {};
    ::close(fd);
    return QFile::decodeName(path);
}
