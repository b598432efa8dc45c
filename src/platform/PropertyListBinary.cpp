#include "PropertyListFormats.h"

#include "PropertyList.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr quint64 headerSize = 8;
constexpr quint64 trailerSize = 32;

quint64 readBigEndian(const uchar *bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void appendBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

int bytesFor(quint64 value)
{
    int size = 1;
    while (size < 8 && value >> (8 * size))
        ++size;
    return size;
}

// The layout of a binary file, from its trailer.
struct Layout
{
    const uchar *bytes = nullptr;
    quint64 size = 0;
    int offsetSize = 0;
    int refSize = 0;
    quint64 objectCount = 0;
    quint64 topObject = 0;
    quint64 tableOffset = 0; // objects lie between the header and here

    // Where object `index` starts; absent when the table points outside the objects.
    std::optional<quint64> offsetOf(quint64 index) const
    {
        const quint64 offset = readBigEndian(bytes + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < headerSize || offset >= tableOffset)
            return std::nullopt;
        return offset;
    }
};

std::optional<Layout> layoutOf(const QByteArray &data)
{
    Layout layout;
    layout.bytes = reinterpret_cast<const uchar *>(data.constData());
    layout.size = quint64(data.size());
    if (layout.size < headerSize + trailerSize + 1 || !data.startsWith("bplist00"))
        return std::nullopt;
    const uchar *trailer = layout.bytes + layout.size - trailerSize;
    layout.offsetSize = trailer[6];
    layout.refSize = trailer[7];
    layout.objectCount = readBigEndian(trailer + 8, 8);
    layout.topObject = readBigEndian(trailer + 16, 8);
    layout.tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 tableEnd = layout.size - trailerSize;
    if (layout.offsetSize < 1 || layout.offsetSize > 8 || layout.refSize < 1 || layout.refSize > 8)
        return std::nullopt;
    if (layout.objectCount == 0 || layout.objectCount > layout.size || layout.topObject >= layout.objectCount)
        return std::nullopt;
    if (layout.tableOffset < headerSize || layout.tableOffset > tableEnd
        || layout.objectCount * quint64(layout.offsetSize) > tableEnd - layout.tableOffset)
        return std::nullopt;
    return layout;
}

// The count in an object's marker, or in the integer after it when the marker holds 0xF.
// `position` moves past what was read. Absent when it runs past the objects.
std::optional<quint64> countAt(const Layout &layout, quint64 &position)
{
    quint64 count = layout.bytes[position++] & 0x0F;
    if (count != 0x0F)
        return count;
    if (position >= layout.tableOffset)
        return std::nullopt;
    const uchar intMarker = layout.bytes[position++];
    if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
        return std::nullopt;
    const quint64 intSize = quint64(1) << (intMarker & 0x0F);
    if (position + intSize > layout.tableOffset)
        return std::nullopt;
    count = readBigEndian(layout.bytes + position, int(intSize));
    position += intSize;
    return count;
}

struct Container
{
    quint64 refs = 0;  // position of the first reference
    quint64 count = 0; // references to follow (keys and values for a dictionary)
};

// The references an object holds: none for a scalar; absent when the object is malformed.
std::optional<Container> containerOf(const Layout &layout, quint64 index)
{
    const std::optional<quint64> offset = layout.offsetOf(index);
    if (!offset)
        return std::nullopt;
    const uchar kind = layout.bytes[*offset] & 0xF0;
    if (kind != 0xA0 && kind != 0xC0 && kind != 0xD0) // array, set, dictionary
        return Container{};
    quint64 position = *offset;
    std::optional<quint64> count = countAt(layout, position);
    if (!count || *count > layout.tableOffset)
        return std::nullopt;
    if (kind == 0xD0)
        *count *= 2;
    if (position + *count * quint64(layout.refSize) > layout.tableOffset)
        return std::nullopt;
    return Container{position, *count};
}

enum class Nesting { Within, TooDeep, TooMany, Malformed };

// Follows the object references from the top object, depth first with an explicit stack,
// remembering how deep below each object the nesting goes and how many values it spells out,
// so that shared objects are walked once. A reader builds a shared object once, but whoever
// walks the values afterwards (comparing, writing) meets it at every reference: a few dozen
// arrays each holding the next one twice would spell out more values than memory holds, so a
// file spelling out more values than `spelledLimit` (its size cap) is refused: no file within
// the cap written without sharing can hold that many. A reference cycle or a table pointing
// outside the data is malformed.
Nesting nestingOf(const Layout &layout, quint64 spelledLimit)
{
    enum : uchar { Unvisited, Walking, Done };
    std::vector<uchar> state(layout.objectCount, Unvisited);
    std::vector<uchar> below(layout.objectCount, 0);     // levels of nesting under a walked object
    std::vector<quint32> spelled(layout.objectCount, 0); // values a walked object spells out, itself included
    struct Frame
    {
        quint64 object;
        Container container;
        quint64 next = 0;
        int below = 0;
        quint64 spelled = 1;
    };
    std::vector<Frame> stack;

    auto enter = [&](quint64 object) -> std::optional<Nesting> {
        const std::optional<Container> container = containerOf(layout, object);
        if (!container)
            return Nesting::Malformed;
        // The object sits at level stack.size(); anything it holds one level further down.
        if (container->count > 0 && int(stack.size()) + 1 > PropertyList::maximumDepth)
            return Nesting::TooDeep;
        state[object] = Walking;
        stack.push_back(Frame{object, *container});
        return std::nullopt;
    };
    if (const auto failed = enter(layout.topObject))
        return *failed;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next == frame.container.count) {
            state[frame.object] = Done;
            below[frame.object] = uchar(frame.below);
            spelled[frame.object] = quint32(frame.spelled);
            const int height = frame.below;
            const quint64 count = frame.spelled;
            stack.pop_back();
            if (!stack.empty()) {
                Frame &parent = stack.back();
                parent.below = std::max(parent.below, height + 1);
                parent.spelled += count;
                if (parent.spelled > spelledLimit)
                    return Nesting::TooMany;
            }
            continue;
        }
        const quint64 child =
            readBigEndian(layout.bytes + frame.container.refs + frame.next * quint64(layout.refSize), layout.refSize);
        ++frame.next;
        if (child >= layout.objectCount)
            return Nesting::Malformed;
        frame.below = std::max(frame.below, 1);
        switch (state[child]) {
        case Walking: return Nesting::Malformed; // a container holding itself
        case Done: {
            const int level = int(stack.size()); // the child's level
            if (level + below[child] > PropertyList::maximumDepth)
                return Nesting::TooDeep;
            frame.below = std::max(frame.below, below[child] + 1);
            frame.spelled += spelled[child];
            if (frame.spelled > spelledLimit)
                return Nesting::TooMany;
            break;
        }
        default:
            if (const auto failed = enter(child))
                return *failed;
            break;
        }
    }
    return Nesting::Within;
}

double doubleFromBits(quint64 bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint64 bitsOfDouble(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Builds the values once the structure is known to be sound (no cycle, nesting within the cap),
// so the recursion is bounded by maximumDepth. Shared objects are built once and shared.
class BinaryReader
{
public:
    explicit BinaryReader(const Layout &layout)
        : m_layout(layout)
        , m_built(layout.objectCount)
    {
    }

    std::optional<QVariant> object(quint64 index, QString *problem)
    {
        if (m_built[index].isValid())
            return m_built[index];
        std::optional<QVariant> value = build(index, problem);
        if (value)
            m_built[index] = *value;
        return value;
    }

private:
    // Reads `length` bytes at `position` when they lie within the objects.
    const uchar *span(quint64 position, quint64 length) const
    {
        if (position > m_layout.tableOffset || length > m_layout.tableOffset - position)
            return nullptr;
        return m_layout.bytes + position;
    }

    std::optional<QVariant> build(quint64 index, QString *problem)
    {
        auto malformed = [problem]() -> std::optional<QVariant> {
            *problem = QStringLiteral("is no property list");
            return std::nullopt;
        };
        const std::optional<quint64> offset = m_layout.offsetOf(index);
        if (!offset)
            return malformed();
        const uchar marker = m_layout.bytes[*offset];
        const int low = marker & 0x0F;
        switch (marker & 0xF0) {
        case 0x00:
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            *problem = QStringLiteral("holds a value of a kind settings cannot hold (0x%1)")
                           .arg(marker, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        case 0x10: {
            if (low > 4)
                return malformed();
            const int size = 1 << low;
            const uchar *p = span(*offset + 1, quint64(size));
            if (!p)
                return malformed();
            if (size < 8)
                return QVariant(qint64(readBigEndian(p, size))); // unsigned
            if (size == 8)
                return QVariant(qint64(readBigEndian(p, 8))); // signed
            // 128 bits, signed: what fits in [-2^63, 2^64) is kept, anything else refused.
            const quint64 high = readBigEndian(p, 8), lowBits = readBigEndian(p + 8, 8);
            if (high == 0)
                return lowBits <= quint64(std::numeric_limits<qint64>::max()) ? QVariant(qint64(lowBits))
                                                                              : QVariant(quint64(lowBits));
            if (high == ~quint64(0) && lowBits > quint64(std::numeric_limits<qint64>::max()))
                return QVariant(qint64(lowBits));
            *problem = QStringLiteral("holds an integer outside the 64-bit range");
            return std::nullopt;
        }
        case 0x20: {
            if (low != 2 && low != 3)
                return malformed();
            const uchar *p = span(*offset + 1, low == 2 ? 4 : 8);
            if (!p)
                return malformed();
            if (low == 3)
                return QVariant(doubleFromBits(readBigEndian(p, 8)));
            const quint32 bits = quint32(readBigEndian(p, 4));
            float single;
            std::memcpy(&single, &bits, sizeof single);
            return QVariant(double(single));
        }
        case 0x30: {
            if (marker != 0x33)
                return malformed();
            const uchar *p = span(*offset + 1, 8);
            if (!p)
                return malformed();
            // Rounded to the microsecond first, as other readers keep dates, then down to the
            // second: -0.5 is 2000-12-31 23:59:59, never 2001-01-01 00:00:00.
            const double seconds = doubleFromBits(readBigEndian(p, 8));
            const double micro = std::nearbyint(seconds * 1e6);
            if (!std::isfinite(micro) || micro < double(PropertyList::earliestDateSeconds()) * 1e6
                || micro >= (double(PropertyList::latestDateSeconds()) + 1) * 1e6) {
                *problem = QStringLiteral("holds a date outside the years 1 to 9999");
                return std::nullopt;
            }
            const qint64 whole = qint64(std::floor(micro / 1e6));
            return QVariant(PropertyList::referenceDate().addSecs(whole));
        }
        case 0x40:
        case 0x50:
        case 0x60: {
            quint64 position = *offset;
            const std::optional<quint64> count = countAt(m_layout, position);
            if (!count)
                return malformed();
            const quint64 unit = (marker & 0xF0) == 0x60 ? 2 : 1;
            if (*count > m_layout.tableOffset)
                return malformed();
            const uchar *p = span(position, *count * unit);
            if (!p)
                return malformed();
            const auto *chars = reinterpret_cast<const char *>(p);
            if ((marker & 0xF0) == 0x40)
                return QVariant(QByteArray(chars, qsizetype(*count)));
            if ((marker & 0xF0) == 0x50) {
                // The format says ASCII; other readers refuse anything past it, and so do we.
                if (std::any_of(p, p + *count, [](uchar c) { return c >= 0x80; })) {
                    *problem = QStringLiteral("holds an ASCII string with other bytes");
                    return std::nullopt;
                }
                return QVariant(QString::fromLatin1(chars, qsizetype(*count)));
            }
            QString text(qsizetype(*count), Qt::Uninitialized);
            for (quint64 i = 0; i < *count; ++i)
                text[qsizetype(i)] = QChar(char16_t((p[2 * i] << 8) | p[2 * i + 1]));
            return QVariant(text);
        }
        case 0xA0:
        case 0xD0: {
            const std::optional<Container> container = containerOf(m_layout, index);
            if (!container)
                return malformed();
            auto refAt = [&](quint64 i) {
                return readBigEndian(m_layout.bytes + container->refs + i * quint64(m_layout.refSize),
                                     m_layout.refSize);
            };
            if ((marker & 0xF0) == 0xA0) {
                QVariantList list;
                list.reserve(qsizetype(container->count));
                for (quint64 i = 0; i < container->count; ++i) {
                    std::optional<QVariant> item = object(refAt(i), problem);
                    if (!item)
                        return std::nullopt;
                    list.append(std::move(*item));
                }
                return QVariant(list);
            }
            QVariantMap map;
            const quint64 pairs = container->count / 2;
            for (quint64 i = 0; i < pairs; ++i) {
                const std::optional<QVariant> key = object(refAt(i), problem);
                if (!key)
                    return std::nullopt;
                if (key->typeId() != QMetaType::QString) {
                    *problem = QStringLiteral("holds a dictionary key that is no string");
                    return std::nullopt;
                }
                std::optional<QVariant> item = object(refAt(pairs + i), problem);
                if (!item)
                    return std::nullopt;
                map.insert(key->toString(), std::move(*item));
            }
            return QVariant(map);
        }
        default:
            // Sets, UIDs and the markers no writer uses have no stored form.
            *problem = QStringLiteral("holds a value of a kind settings cannot hold (0x%1)")
                           .arg(marker, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }

    const Layout &m_layout;
    std::vector<QVariant> m_built;
};

// --- writing

// Equal strings and equal scalars are written once. So is a list or dictionary that several
// places hold as one shared copy (as the reader builds an object referred to from many places):
// a file that refers to one array from a thousand keys is written back at about its own size,
// not with the array spelled out a thousand times.
class BinaryWriter
{
public:
    // Adds `value` and what it holds; the index of its object, absent when it has no stored form.
    std::optional<quint64> add(const QVariant &value)
    {
        switch (value.typeId()) {
        case QMetaType::QString: {
            const QString text = value.toString();
            if (const auto found = m_strings.constFind(text); found != m_strings.cend())
                return found.value();
            const quint64 index = addObject(encodeString(text));
            m_strings.insert(text, index);
            return index;
        }
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            // Copies of one list share their items: the items' address tells it.
            const void *identity = list.isEmpty() ? nullptr : static_cast<const void *>(list.constData());
            if (const auto found = m_lists.constFind(identity); identity && found != m_lists.cend())
                return found.value();
            const quint64 index = addObject({});
            std::vector<quint64> refs;
            refs.reserve(size_t(list.size()));
            for (const QVariant &item : list) {
                const std::optional<quint64> ref = add(item);
                if (!ref)
                    return std::nullopt;
                refs.push_back(*ref);
            }
            m_objects[index].marker = 0xA0;
            m_objects[index].refs = std::move(refs);
            if (identity) {
                m_lists.insert(identity, index);
                m_held.push_back(QVariant(list)); // its address stays its own while writing
            }
            return index;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            // Copies of one dictionary share their entries: the first one's address tells it.
            const void *identity = map.isEmpty() ? nullptr : static_cast<const void *>(&*map.cbegin());
            if (const auto found = m_maps.constFind(identity); identity && found != m_maps.cend())
                return found.value();
            const quint64 index = addObject({});
            std::vector<quint64> keys, values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.push_back(*add(QVariant(it.key())));
                const std::optional<quint64> ref = add(it.value());
                if (!ref)
                    return std::nullopt;
                values.push_back(*ref);
            }
            keys.insert(keys.end(), values.begin(), values.end());
            m_objects[index].marker = 0xD0;
            m_objects[index].refs = std::move(keys);
            if (identity) {
                m_maps.insert(identity, index);
                m_held.push_back(QVariant(map));
            }
            return index;
        }
        default: {
            std::optional<QByteArray> bytes = encodeScalar(value);
            if (!bytes)
                return std::nullopt;
            // The same encoding is the same value.
            if (const auto found = m_scalars.constFind(*bytes); found != m_scalars.cend())
                return found.value();
            const QByteArray encoded = *bytes;
            const quint64 index = addObject(std::move(*bytes));
            m_scalars.insert(encoded, index);
            return index;
        }
        }
    }

    QByteArray finish(quint64 top) const
    {
        const int refSize = bytesFor(m_objects.size() - 1);
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            if (object.marker) {
                appendCount(out, object.marker, object.refs.size() / (object.marker == 0xD0 ? 2 : 1));
                for (quint64 ref : object.refs)
                    appendBigEndian(out, ref, refSize);
            } else {
                out += object.bytes;
            }
        }
        const quint64 tableOffset = quint64(out.size());
        const int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
        for (quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out += QByteArray(6, '\0');
        out += char(offsetSize);
        out += char(refSize);
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    struct Object
    {
        uchar marker = 0; // 0xA0 or 0xD0 for containers, written from `refs`; 0: `bytes`
        QByteArray bytes;
        std::vector<quint64> refs;
    };

    quint64 addObject(QByteArray bytes)
    {
        m_objects.push_back(Object{0, std::move(bytes), {}});
        return m_objects.size() - 1;
    }

    static void appendCount(QByteArray &out, uchar marker, quint64 count)
    {
        if (count < 15) {
            out += char(marker | count);
            return;
        }
        out += char(marker | 0x0F);
        const int size = bytesFor(count);
        const int power = size == 1 ? 0 : size == 2 ? 1 : size <= 4 ? 2 : 3;
        out += char(0x10 | power);
        appendBigEndian(out, count, 1 << power);
    }

    static QByteArray encodeString(const QString &text)
    {
        QByteArray out;
        const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
        appendCount(out, ascii ? 0x50 : 0x60, quint64(text.size()));
        if (ascii) {
            out += text.toLatin1();
        } else {
            for (QChar c : text)
                appendBigEndian(out, c.unicode(), 2);
        }
        return out;
    }

    static std::optional<QByteArray> encodeScalar(const QVariant &value)
    {
        QByteArray out;
        switch (value.typeId()) {
        case QMetaType::Bool: out += char(value.toBool() ? 0x09 : 0x08); return out;
        case QMetaType::LongLong: {
            const qint64 number = value.toLongLong();
            if (number < 0) {
                out += char(0x13);
                appendBigEndian(out, quint64(number), 8);
            } else {
                const int size = bytesFor(quint64(number));
                const int power = size == 1 ? 0 : size == 2 ? 1 : size <= 4 ? 2 : 3;
                out += char(0x10 | power);
                appendBigEndian(out, quint64(number), 1 << power);
            }
            return out;
        }
        case QMetaType::ULongLong: {
            // Past qint64 the format takes a signed 128-bit integer.
            out += char(0x14);
            appendBigEndian(out, 0, 8);
            appendBigEndian(out, value.toULongLong(), 8);
            return out;
        }
        case QMetaType::Double:
            out += char(0x23);
            appendBigEndian(out, bitsOfDouble(value.toDouble()), 8);
            return out;
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            appendCount(out, 0x40, quint64(data.size()));
            out += data;
            return out;
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return std::nullopt;
            out += char(0x33);
            appendBigEndian(out, bitsOfDouble(double(PropertyListFormats::dateSeconds(date))), 8);
            return out;
        }
        default: return std::nullopt;
        }
    }

    std::vector<Object> m_objects;
    QHash<QString, quint64> m_strings;
    QHash<QByteArray, quint64> m_scalars;
    QHash<const void *, quint64> m_lists;
    QHash<const void *, quint64> m_maps;
    std::vector<QVariant> m_held; // the lists and dictionaries above, alive until the end
};

} // namespace

namespace PropertyListFormats {

bool isBinary(const QByteArray &bytes) { return bytes.startsWith("bplist"); }

std::optional<QVariant> readBinary(const QByteArray &bytes, QString *problem, quint64 valueCap)
{
    const std::optional<Layout> layout = layoutOf(bytes);
    if (!layout) {
        *problem = QStringLiteral("is no property list");
        return std::nullopt;
    }
    switch (nestingOf(*layout, valueCap)) {
    case Nesting::Within: break;
    case Nesting::TooDeep: *problem = QStringLiteral("is nested too deeply"); return std::nullopt;
    case Nesting::TooMany: *problem = QStringLiteral("holds too many values"); return std::nullopt;
    case Nesting::Malformed: *problem = QStringLiteral("is no property list"); return std::nullopt;
    }
    BinaryReader reader(*layout);
    return reader.object(layout->topObject, problem);
}

std::optional<QByteArray> writeBinary(const QVariant &value)
{
    BinaryWriter writer;
    const std::optional<quint64> top = writer.add(value);
    if (!top)
        return std::nullopt;
    return writer.finish(*top);
}

qint64 dateSeconds(const QDateTime &date)
{
    const qint64 msecs = PropertyList::referenceDate().msecsTo(date);
    qint64 seconds = msecs / 1000;
    if (msecs % 1000 < 0)
        --seconds;
    return seconds;
}

} // namespace PropertyListFormats
