#include "InstanceLock.h"

#include "XdgDirectories.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString InstanceLock::fileName() { return QStringLiteral("com.quellar.trovel-nubi.lock"); }

QString InstanceLock::defaultPath()
{
    // The runtime folder is the user's own. Without one the lock lives in the temporary folder,
    // which every user shares: its name carries the user id, so that one user's file never
    // stops another's program (and acquire() refuses a file another user put under that name).
    if (qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(QLatin1Char('/')))
        return XdgDirectories::runtimeDir() + QLatin1Char('/') + fileName();
    return XdgDirectories::runtimeDir() + QStringLiteral("/com.quellar.trovel-nubi-%1.lock").arg(::getuid());
}

InstanceLock::Result InstanceLock::acquire(const QString &path)
{
    Result result;
    const QByteArray encoded = QFile::encodeName(path);
    // O_NOFOLLOW: a link planted at the path could otherwise make us create or lock a file
    // elsewhere. O_NONBLOCK: a FIFO there must not hang the start.
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            result.error = QStringLiteral("the lock file %1 is a symbolic link").arg(path);
        else if (error == EISDIR)
            result.error = QStringLiteral("the lock file %1 is a directory").arg(path);
        else
            result.error = QStringLiteral("cannot open the lock file %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return result;
    }
    struct stat status
    { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        result.error = QStringLiteral("the lock file %1 is not a regular file").arg(path);
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        ::close(fd);
        result.error = QStringLiteral("the lock file %1 belongs to another user").arg(path);
        return result;
    }
    result.fd = fd;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        result.outcome = Outcome::Acquired;
    } else if (errno == EWOULDBLOCK) {
        result.outcome = Outcome::HeldElsewhere;
    } else {
        const int error = errno;
        ::close(fd);
        result.fd = -1;
        result.error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    return result;
}
