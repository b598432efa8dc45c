// Rate of the tagged-items crawl (the stand-in of the tags query) over a generated home folder of
// 100 000 entries, one in a hundred tagged, to show what its caps (200 000 entries, 15 s) cost.

#include "ExtendedAttributes.h"
#include "TaggedItemQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Without user attributes no entry could be tagged, so the run ends with success and no figure
    // rather than failing.
    if (!ExtendedAttributes::isSupported(home.path())) {
        std::printf("the temporary folder keeps no user attributes; nothing measured\n");
        return 0;
    }
    const QString attribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");
    int made = 0;
    int tagged = 0;
    // Each folder counts as one entry and holds 999 empty files, so 100 folders make exactly 100
    // 000 entries.
    for (int a = 0; a < 100 && made < 100000; ++a) {
        const QString folder = home.path() + QStringLiteral("/dir%1").arg(a);
        QDir().mkpath(folder);
        ++made;
        for (int f = 0; f < 999 && made < 100000; ++f, ++made) {
            const QString path = folder + QStringLiteral("/file%1.txt").arg(f);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return 1;
            // Files whose running count is a multiple of 100 get the attribute, counts 100 to 900
            // in each folder, nine per folder; a failed write is not counted in tagged.
            if (made % 100 == 0 && ExtendedAttributes::write(path, attribute, QByteArray("tags")))
                ++tagged;
        }
    }
    // Only the crawl is timed, not making the tree.
    QElapsedTimer timer;
    timer.start();
    const TaggedItemQuery::CrawlResult result = TaggedItemQuery::crawl(home.path(), {});
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("crawl: %lld entries, %lld tagged found (%d made) in %.1f ms = %.2f us per entry%s\n",
                qlonglong(result.entriesSeen), qlonglong(result.paths.size()), tagged, ms,
                1000.0 * ms / qMax<qint64>(1, result.entriesSeen), result.stoppedByCap ? " (stopped at a cap)" : "");
    return 0;
}
