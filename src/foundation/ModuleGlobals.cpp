/*
 * Keeps process-wide values behind functions that build them on first use, mostly as heap objects
 * that are never deleted so threads running at exit can still read them. The Favorites folder URL
 * lives in FoundationMemory under its lock: createFavoritesFolder writes it and favoritesFolderURL
 * reads it, so readers see nothing until the folder exists. The remote-scheme helpers share one
 * list, and isBucketRoot percent-decodes a URL path by hand to count its components.
 */
#include "ModuleGlobals.h"

#include "DebugLog.h"
#include "FileSystem.h"
#include "FoundationMemory.h"
#include "XdgDirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Returns the value of one hex digit in either case, or -1 for any other character; the decoder
// below reads -1 as "not an escape".
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isRightToLeft()
{
    // This is computed once, by the first caller, so a call made before the application object
    // exists fixes left to right for the rest of the process.
    static const bool rightToLeft = [] {
        // The GUI application object publishes its layout direction as a property; a plain
        // core application (tests, tools) has none and counts as left to right.
        const QCoreApplication *app = QCoreApplication::instance();
        const QVariant direction = app ? app->property("layoutDirection") : QVariant();
        return direction.isValid() && direction.toInt() == int(Qt::RightToLeft);
    }();
    return rightToLeft;
}

std::optional<QUrl> favoritesFolderURL()
{
    FoundationMemory &memory = FoundationMemory::current();
    std::lock_guard guard(memory.lock);
    return memory.favoritesFolder;
}

void createFavoritesFolder()
{
    const QString applicationSupport = XdgDirectories::dataHome();
    if (applicationSupport.isEmpty())
        return;
    const QString applicationFolder = applicationSupport + QStringLiteral("/Trovel Nubi");
    const QString favoritesPath = applicationFolder + QStringLiteral("/Favorites");

    QDir().mkpath(applicationFolder); // a failure shows in the next step
    // A nonzero result is an errno value; EEXIST gets its own message because it means something
    // that is not a folder sits at that path.
    if (const int error = FileSystem::makeFolder(favoritesPath)) {
        TN_DEBUG(QStringLiteral("createFavoritesFolder: ") + favoritesPath + QStringLiteral(": ")
                 + (error == EEXIST ? QStringLiteral("exists but is no folder")
                                    : QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    FoundationMemory &memory = FoundationMemory::current();
    std::lock_guard guard(memory.lock);
    // The trailing slash makes it a directory URL, as favoritesFolderURL promises.
    memory.favoritesFolder = QUrl::fromLocalFile(favoritesPath + QLatin1Char('/'));
}

QHash<QString, QUrl> &drawnItemURLs()
{
    // No lock guards this table; every caller must stay on the main thread.
    static QHash<QString, QUrl> *urls = new QHash<QString, QUrl>;
    return *urls;
}

QString backendURLPasteboardType() { return QStringLiteral("com.quellar.trovel.backend-url"); }

const QStringList &remoteSchemes()
{
    // Never destroyed: a worker still listing a folder while the program exits reads it.
    static const QStringList *schemes =
        new QStringList{QStringLiteral("sftp"), QStringLiteral("s3"), QStringLiteral("ftp"), QStringLiteral("ftps"),
                        QStringLiteral("idevice")};
    return *schemes;
}

// Every listed scheme is lowercase, so lowercasing first makes "SFTP" match.
bool isRemoteScheme(const QString &scheme) { return remoteSchemes().contains(scheme.toLower()); }

bool hasRemotePrefix(const QString &prefix)
{
    for (const QString &scheme : remoteSchemes()) {
        // Case-sensitive, and a "-" must follow the scheme: "sftp-host" matches, "sftp" and
        // "SFTP-x" do not, and "ftps-x" is not taken for "ftp" because its fourth character is
        // "s".
        if (prefix.size() > scheme.size() && prefix.startsWith(scheme) && prefix.at(scheme.size()) == QLatin1Char('-'))
            return true;
    }
    return false;
}

bool isBucketRoot(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || scheme.toLower() != QLatin1String("s3"))
        return false;
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toUtf8();
    QByteArray decoded;
    decoded.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        // Decodes %XX only when both following characters are hex digits; a stray "%" or "%G1" is
        // kept as written.
        if (c == '%' && i + 2 < encoded.size() && hexValue(encoded.at(i + 1)) >= 0
            && hexValue(encoded.at(i + 2)) >= 0) {
            decoded.append(char(hexValue(encoded.at(i + 1)) * 16 + hexValue(encoded.at(i + 2))));
            i += 2;
        } else {
            decoded.append(c);
        }
    }
    // An empty path counts as "/", which has no components.
    if (decoded.isEmpty())
        decoded = "/";
    int parts = 0;
    // split leaves empty pieces for leading, trailing and doubled slashes, so only the non-empty
    // ones count: "/bucket/" gives 1, "/bucket/key" gives 2, and "/" gives 0.
    for (const QByteArray &part : decoded.split('/'))
        parts += part.isEmpty() ? 0 : 1;
    return parts == 1;
}
