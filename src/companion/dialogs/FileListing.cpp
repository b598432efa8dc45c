#include "FileListing.h"

#include <algorithm>

namespace DialogReads {

namespace {

// The order in which a GTK chooser lists its rows by name, as far as it can be told here: the
// names run by run, a run of digits by its number (fewer leading zeros first); a dot comes
// before anything else, then a number, then the other characters by their code points (the
// collation of a C locale).
int compareListedNames(const QString &a, const QString &b)
{
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a.at(i)) && isDigit(b.at(j))) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && isDigit(a.at(endA)))
                ++endA;
            while (endB < b.size() && isDigit(b.at(endB)))
                ++endB;
            qsizetype zerosA = i, zerosB = j;
            while (zerosA + 1 < endA && a.at(zerosA) == QLatin1Char('0'))
                ++zerosA;
            while (zerosB + 1 < endB && b.at(zerosB) == QLatin1Char('0'))
                ++zerosB;
            const QStringView numberA = QStringView(a).mid(zerosA, endA - zerosA);
            const QStringView numberB = QStringView(b).mid(zerosB, endB - zerosB);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (const int c = numberA.compare(numberB); c != 0)
                return c < 0 ? -1 : 1;
            if (zerosA - i != zerosB - j)
                return zerosA - i < zerosB - j ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const QChar x = a.at(i), y = b.at(j);
        if (x != y) {
            if (x == QLatin1Char('.') || y == QLatin1Char('.'))
                return x == QLatin1Char('.') ? -1 : 1;
            if (isDigit(x) || isDigit(y))
                return isDigit(x) ? -1 : 1;
            return x.unicode() < y.unicode() ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

// A row of a chooser's file list: the element that names its item and that name. The first
// cell of a row names the item, itself or through a text cell beside the icon inside it (the
// last part, read first); each read is a round trip to the chooser.
struct ListedRow
{
    std::optional<AXElement> item;
    QString name;
};
ListedRow readListedRow(const AXElement &cell)
{
    const QList<AXElement> parts = readChildrenAtOnce(cell);
    for (qsizetype p = parts.size() - 1; p >= 0; --p) {
        const qsizetype part = p == parts.size() - 1 ? p : parts.size() - 2 - p;
        if (std::optional<QString> text = readString(parts.at(part), AXAttribute::Title); text && !text->isEmpty())
            return {parts.at(part), *text};
    }
    if (std::optional<QString> text = readString(cell, AXAttribute::Title); text && !text->isEmpty())
        return {cell, *text};
    return {};
}

} // namespace

ListingMark markOf(const AXElement &list) { return Listing(list).mark(); }

std::optional<AXElement> findListedItem(Listing &listing, const QString &name, bool everyRow)
{
    qsizetype headers = 0;
    while (headers < listing.size() && readString(listing.at(headers), AXAttribute::Role) != AXRole::Cell)
        ++headers;
    const qsizetype columns = std::max<qsizetype>(headers, 1);
    const qsizetype rows = (listing.size() - headers + columns - 1) / columns;
    qsizetype low = 0, high = rows;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        const ListedRow row = readListedRow(listing.at(headers + middle * columns));
        if (!row.item)
            break; // no name to go by
        if (row.name == name)
            return row.item;
        if (compareListedNames(row.name, name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (!everyRow)
        return std::nullopt;
    const QList<AXElement> &cells = listing.all();
    for (qsizetype i = headers; i < cells.size(); i += columns) {
        const ListedRow row = readListedRow(cells.at(i));
        if (row.item && row.name == name)
            return row.item;
    }
    return std::nullopt;
}

} // namespace DialogReads
