/*
 * Orders a folder's children for display: favourites first, by their saved position when
 * reordering is on, then names that do not start with a dot before those that do, then a
 * case-insensitive, digit-aware collation of the lowercased name or, when there is none, the
 * description. ChildOrdering reads the favourites settings once and turns each item into a
 * ChildOrderKey holding a collation sort key, so a sort only compares keys. childOrder makes the
 * same decision straight from two items and reads the settings on every call. The collator is kept
 * per thread, so both can run on workers.
 */
#include "DirItem.h"

#include "ModuleGlobals.h"
#include "Preferences.h"

#include <QCollator>
#include <QLocale>

namespace {

// The folder of a URL: the URL without its last component, as a cleaned path.
QString folderPathOf(const QUrl &url)
{
    // Trailing slashes go first, so "/a/b/" gives "/a". A path with no slash past the start,
    // including the empty path of a non-local URL, gives "/".
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int slash = path.lastIndexOf('/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Strips trailing slashes but keeps a lone "/", so "/x/" and "/x" compare equal.
QString cleanPathOf(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The locale names are compared in: the user's, unless that is the C locale, whose collation
// knows neither case folding nor numbers.
QLocale collationLocale()
{
    const QLocale system = QLocale::system();
    // US English stands in for C, whose collation would not fold case or compare numbers.
    if (system.language() == QLocale::C || system.name() == QLatin1String("C"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

// The file manager's order of names: case-insensitive, digits compared as numbers. A collator is
// reentrant but not thread-safe, so every thread keeps its own.
const QCollator &nameCollator()
{
    // Built on the first call in each thread, with the locale of that moment; the thread keeps it
    // from then on.
    thread_local const QCollator collator = [] {
        QCollator c(collationLocale());
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

std::optional<qsizetype> favoritesPosition(const QList<QUrl> &order, const QUrl &url)
{
    const QString path = cleanPathOf(url);
    for (qsizetype i = 0; i < order.size(); ++i) {
        // The first saved entry with the same clean path wins; none when the URL is not in the
        // order.
        if (cleanPathOf(order.at(i)) == path)
            return i;
    }
    return std::nullopt;
}

} // namespace

ChildOrdering::ChildOrdering()
{
    // m_favoritesPath is set only when there is a favourites folder, reordering is on and an order
    // is saved; otherwise keyOf never sets favoritesIndex.
    if (const auto favorites = favoritesFolderURL()) {
        if (Preferences::value(Settings::reorderFavorites)) {
            if (const auto order = Preferences::shared().favoritesOrderSetting.value()) {
                m_favoritesPath = cleanPathOf(*favorites);
                m_favoritesOrder = *order;
            }
        }
    }
}

ChildOrderKey ChildOrdering::keyOf(const DirItem &item) const
{
    ChildOrderKey key;
    if (m_favoritesPath && folderPathOf(item.originalUrl()) == *m_favoritesPath)
        key.favoritesIndex = favoritesPosition(m_favoritesOrder, item.originalUrl()).value_or(m_favoritesOrder.size());
    const QString description = item.description();
    key.startsWithDot = description.startsWith('.');
    const QString text = item.name ? item.name->toLower() : description;
    key.isEmpty = text.isEmpty();
    key.name.emplace(nameCollator().sortKey(text));
    return key;
}

bool ChildOrdering::less(const ChildOrderKey &a, const ChildOrderKey &b)
{
    // The index decides only when both keys carry one and they differ; two unlisted favourites,
    // both at the order's size, fall through to the dot and name tests.
    if (a.favoritesIndex && b.favoritesIndex && *a.favoritesIndex != *b.favoritesIndex)
        return *a.favoritesIndex < *b.favoritesIndex;
    if (a.startsWithDot != b.startsWithDot)
        return b.startsWithDot;
    // The collator places an empty text before any other without comparing.
    if (a.isEmpty || b.isEmpty)
        return a.isEmpty && !b.isEmpty;
    // A key not marked empty must have its name set, as keyOf always does.
    return a.name->compare(*b.name) < 0;
}

bool childOrder(const DirItem &a, const DirItem &b)
{
    // Favourites rank only when both items sit directly in the favourites folder.
    if (const auto favorites = favoritesFolderURL()) {
        const QString favoritesPath = cleanPathOf(*favorites);
        if (folderPathOf(a.originalUrl()) == favoritesPath && folderPathOf(b.originalUrl()) == favoritesPath
            && Preferences::value(Settings::reorderFavorites)) {
            if (const auto order = Preferences::shared().favoritesOrderSetting.value()) {
                const qsizetype ia = favoritesPosition(*order, a.originalUrl()).value_or(order->size());
                const qsizetype ib = favoritesPosition(*order, b.originalUrl()).value_or(order->size());
                if (ia != ib)
                    return ia < ib;
            }
        }
    }

    const bool aDot = a.description().startsWith('.');
    const bool bDot = b.description().startsWith('.');
    if (aDot != bDot)
        return bDot;

    const QString keyA = a.name ? a.name->toLower() : a.description();
    const QString keyB = b.name ? b.name->toLower() : b.description();
    return nameCollator().compare(keyA, keyB) < 0;
}
