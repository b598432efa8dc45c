#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

qint64 floorDivide(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if (value % divisor < 0)
        --quotient;
    return quotient;
}

// Whole seconds from the reference date, rounded down; absent for a date a file cannot hold.
std::optional<int32_t> fileSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return std::nullopt;
    const qint64 seconds = floorDivide(PropertyList::referenceDate().msecsTo(date), 1000);
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(seconds);
}

QVariant normalizedAt(const QVariant &value, int depth)
{
    if (depth > PropertyList::maximumDepth)
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return QVariant(qint64(number));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toByteArray());
    case QMetaType::QDateTime: {
        const std::optional<int32_t> seconds = fileSeconds(value.toDateTime());
        if (!seconds)
            return {};
        return QVariant(PropertyList::referenceDate().addSecs(*seconds));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &item : value.toList()) {
            QVariant stored = normalizedAt(item, depth + 1);
            if (!stored.isValid())
                return {};
            list.append(stored);
        }
        return list;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            QVariant stored = normalizedAt(it.value(), depth + 1);
            if (!stored.isValid())
                return {};
            map.insert(it.key(), stored);
        }
        return map;
    }
    default:
        return {};
    }
}

// --- QVariant <-> plist nodes

plist_t toPlist(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::LongLong:
        // The library keeps integers unsigned; a negative number travels as its two's
        // complement and is read back the same way.
        return plist_new_uint(quint64(value.toLongLong()));
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), quint64(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const std::optional<int32_t> seconds = fileSeconds(value.toDateTime());
        return seconds ? plist_new_date(*seconds, 0) : nullptr;
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            if (plist_t node = toPlist(item))
                plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (plist_t node = toPlist(it.value()))
                plist_dict_set_item(dict, it.key().toUtf8().constData(), node);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// Converts one node; an invalid QVariant for node kinds that have no stored form (UIDs).
// `ok` turns false when the nesting is deeper than maximumDepth.
QVariant fromPlist(plist_t node, int depth, bool *ok)
{
    if (depth > PropertyList::maximumDepth) {
        *ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return QVariant(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return QVariant(qint64(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return QVariant(number);
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString result = QString::fromUtf8(text ? text : "");
        std::free(text);
        return QVariant(result);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray result(bytes, qsizetype(length));
        std::free(bytes);
        return QVariant(result);
    }
    case PLIST_DATE: {
        // Stored dates are whole seconds: a fraction written by another program is dropped
        // (rounded down), so a value read equals the value written back.
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        const qint64 whole = floorDivide(qint64(seconds) * 1000000 + micro, 1000000);
        return QVariant(PropertyList::referenceDate().addSecs(whole));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            const QVariant item = fromPlist(plist_array_get_item(node, i), depth + 1, ok);
            if (!*ok)
                return {};
            if (item.isValid())
                list.append(item);
        }
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, iter, &key, &child);
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            std::free(key);
            if (!child)
                continue;
            const QVariant item = fromPlist(child, depth + 1, ok);
            if (!*ok)
                break;
            if (item.isValid())
                map.insert(name, item);
        }
        std::free(iter);
        if (!*ok)
            return {};
        return map;
    }
    default:
        return {};
    }
}

// --- nesting checks before the library parses
//
// The library's parsers recurse once per nesting level: a file a few hundred kilobytes long that
// nests arrays a hundred thousand levels deep overflows the stack. So the nesting is measured
// here first, without recursion, and a file past maximumDepth never reaches the parser.

enum class Nesting { Within, TooDeep, TooMany, Malformed };

bool startsWithAt(const QByteArray &text, qsizetype at, const char *prefix)
{
    return QByteArrayView(text).sliced(at).startsWith(QByteArrayView(prefix));
}

// XML: counts the open <array> and <dict> elements; comments, CDATA, processing instructions and
// declarations are skipped. Text content cannot hold a literal '<' in well-formed XML.
Nesting xmlNesting(const QByteArray &xml)
{
    int open = 0;
    qsizetype i = 0;
    while ((i = xml.indexOf('<', i)) >= 0) {
        const char *endMark = nullptr;
        if (startsWithAt(xml, i, "<!--"))
            endMark = "-->";
        else if (startsWithAt(xml, i, "<![CDATA["))
            endMark = "]]>";
        else if (startsWithAt(xml, i, "<?"))
            endMark = "?>";
        if (endMark) {
            const qsizetype end = xml.indexOf(endMark, i + 2);
            if (end < 0)
                return Nesting::Malformed;
            i = end + qsizetype(qstrlen(endMark));
            continue;
        }
        const qsizetype close = xml.indexOf('>', i);
        if (close < 0)
            return Nesting::Malformed;
        const bool closing = i + 1 < close && xml.at(i + 1) == '/';
        qsizetype nameEnd = i + (closing ? 2 : 1);
        const qsizetype nameStart = nameEnd;
        while (nameEnd < close && xml.at(nameEnd) != '/' && !std::isspace(uchar(xml.at(nameEnd))))
            ++nameEnd;
        const QByteArrayView name = QByteArrayView(xml).sliced(nameStart, nameEnd - nameStart);
        if (name == "array" || name == "dict") {
            if (closing) {
                if (--open < 0)
                    return Nesting::Malformed;
            } else if (xml.at(close - 1) != '/') {
                // The top container is level 0; a container at maximumDepth is still allowed.
                if (++open > PropertyList::maximumDepth + 1)
                    return Nesting::TooDeep;
            }
        }
        i = close + 1;
    }
    return Nesting::Within;
}

quint64 readBigEndian(const uchar *bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Binary: follows the object references from the top object, depth first with an explicit
// stack, remembering how deep below each object the nesting goes and how many values it spells
// out, so that shared objects are walked once. The library copies a shared object at every
// reference to it: a few dozen arrays each holding the next one twice would spell out more
// values than memory holds, so a file spelling out more values than maximumFileSize is refused
// (no XML file within the size cap can hold that many). A reference cycle or a table pointing
// outside the data is malformed.
Nesting binaryNesting(const QByteArray &data)
{
    constexpr quint64 headerSize = 8;
    constexpr quint64 trailerSize = 32;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < headerSize + trailerSize + 1)
        return Nesting::Malformed;
    const uchar *trailer = bytes + size - trailerSize;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 topObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 tableEnd = size - trailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return Nesting::Malformed;
    if (objectCount == 0 || objectCount > size || topObject >= objectCount)
        return Nesting::Malformed;
    if (tableOffset < headerSize || tableOffset > tableEnd
        || objectCount * quint64(offsetSize) > tableEnd - tableOffset)
        return Nesting::Malformed;

    struct Container {
        quint64 refs = 0;  // position of the first reference
        quint64 count = 0; // references to follow (keys and values for a dictionary)
    };
    // The references an object holds: none for a scalar; absent when the object is malformed.
    auto containerOf = [&](quint64 index) -> std::optional<Container> {
        const quint64 offset = readBigEndian(bytes + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < headerSize || offset >= tableOffset)
            return std::nullopt;
        const uchar marker = bytes[offset];
        const uchar kind = marker & 0xF0;
        if (kind != 0xA0 && kind != 0xC0 && kind != 0xD0) // array, set, dictionary
            return Container{};
        quint64 position = offset + 1;
        quint64 count = marker & 0x0F;
        if (count == 0x0F) {
            if (position >= tableOffset)
                return std::nullopt;
            const uchar intMarker = bytes[position++];
            if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
                return std::nullopt;
            const quint64 intSize = quint64(1) << (intMarker & 0x0F);
            if (position + intSize > tableOffset)
                return std::nullopt;
            count = readBigEndian(bytes + position, int(intSize));
            position += intSize;
        }
        if (count > tableOffset)
            return std::nullopt;
        if (kind == 0xD0)
            count *= 2;
        if (position + count * quint64(refSize) > tableOffset)
            return std::nullopt;
        return Container{position, count};
    };

    enum : uchar { Unvisited, Walking, Done };
    std::vector<uchar> state(objectCount, Unvisited);
    std::vector<uchar> below(objectCount, 0); // levels of nesting under a walked object
    std::vector<quint32> spelled(objectCount, 0); // values a walked object spells out, itself included
    constexpr quint64 spelledLimit = quint64(PropertyList::maximumFileSize);
    struct Frame {
        quint64 object;
        Container container;
        quint64 next = 0;
        int below = 0;
        quint64 spelled = 1;
    };
    std::vector<Frame> stack;

    auto enter = [&](quint64 object) -> std::optional<Nesting> {
        const std::optional<Container> container = containerOf(object);
        if (!container)
            return Nesting::Malformed;
        // The object sits at level stack.size(); anything it holds one level further down.
        if (container->count > 0 && int(stack.size()) + 1 > PropertyList::maximumDepth)
            return Nesting::TooDeep;
        state[object] = Walking;
        stack.push_back(Frame{object, *container});
        return std::nullopt;
    };
    if (const auto failed = enter(topObject))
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
            readBigEndian(bytes + frame.container.refs + frame.next * quint64(refSize), refSize);
        ++frame.next;
        if (child >= objectCount)
            return Nesting::Malformed;
        frame.below = std::max(frame.below, 1);
        switch (state[child]) {
        case Walking:
            return Nesting::Malformed; // a container holding itself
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

} // namespace

const QDateTime &PropertyList::referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QVariant PropertyList::normalized(const QVariant &value)
{
    // A value is stored under a key of the top-level dictionary: one level down.
    return normalizedAt(value, 1);
}

bool PropertyList::sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            auto other = y.constFind(it.key());
            if (other == y.cend() || !sameValue(it.value(), other.value()))
                return false;
        }
        return true;
    }
    default:
        // Same type, so QVariant's own comparison no longer mixes numbers of other kinds.
        return a == b;
    }
}

QStringList PropertyList::differingKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!sameValue(it.value(), after.value(it.key())))
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    keys.sort();
    return keys;
}

// --- files

PropertyList::FileContent PropertyList::readBytes(const QString &path)
{
    FileContent content;
    QFile file(path);
    if (!file.exists()) {
        content.status = Status::Missing;
        return content;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Gone between the two looks: simply no file.
        content.status = file.exists() ? Status::Bad : Status::Missing;
        content.problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return content;
    }
    qint64 size = file.size();
    QByteArray bytes;
    if (size <= maximumFileSize) {
        // Read no more than the cap even when the size said otherwise (a file still growing).
        bytes = file.read(maximumFileSize + 1);
        size = std::max(size, qint64(bytes.size()));
    }
    if (size > maximumFileSize) {
        content.status = Status::Bad;
        content.problem = QStringLiteral("is too large (%1 bytes)").arg(size);
        return content;
    }
    content.status = Status::Loaded;
    content.bytes = bytes;
    return content;
}

std::optional<QVariantMap> PropertyList::decode(const QByteArray &bytes, QString *problem)
{
    if (bytes.isEmpty()) {
        *problem = QStringLiteral("is empty");
        return std::nullopt;
    }
    if (bytes.size() > maximumFileSize) {
        *problem = QStringLiteral("is too large (%1 bytes)").arg(bytes.size());
        return std::nullopt;
    }
    const bool binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size())) != 0;
    switch (binary ? binaryNesting(bytes) : xmlNesting(bytes)) {
    case Nesting::Within:
        break;
    case Nesting::TooDeep:
        *problem = QStringLiteral("is nested too deeply");
        return std::nullopt;
    case Nesting::TooMany:
        *problem = QStringLiteral("holds too many values");
        return std::nullopt;
    case Nesting::Malformed:
        *problem = QStringLiteral("is no property list");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    const PlistPtr root(raw);
    if (!raw) {
        *problem = QStringLiteral("is no property list");
        return std::nullopt;
    }
    if (plist_get_node_type(raw) != PLIST_DICT) {
        *problem = QStringLiteral("holds no dictionary at the top");
        return std::nullopt;
    }
    bool ok = true;
    const QVariant converted = fromPlist(raw, 0, &ok);
    if (!ok) {
        *problem = QStringLiteral("is nested too deeply");
        return std::nullopt;
    }
    return converted.toMap();
}

PropertyList::FileContent PropertyList::readFile(const QString &path)
{
    FileContent content = readBytes(path);
    if (content.status != Status::Loaded)
        return content;
    if (std::optional<QVariantMap> values = decode(content.bytes, &content.problem)) {
        content.values = std::move(*values);
    } else {
        content.status = Status::Bad;
        content.bytes.clear();
    }
    return content;
}

std::optional<QByteArray> PropertyList::encode(const QVariantMap &values)
{
    const PlistPtr root(toPlist(QVariant(values)));
    if (!root)
        return std::nullopt;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &length);
    if (!xml)
        return std::nullopt;
    const QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return bytes;
}

bool PropertyList::writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    if (bytes.size() > maximumFileSize) {
        // It could not be read back: the old file is better than one that would be set aside.
        *error = QStringLiteral("the content is too large (%1 bytes)").arg(bytes.size());
        return false;
    }
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QString> PropertyList::keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".bad-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".bad-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, aside))
        return std::nullopt;
    return aside;
}

bool PropertyList::isBinary(const QByteArray &bytes)
{
    return !bytes.isEmpty() && plist_is_binary(bytes.constData(), uint32_t(bytes.size())) != 0;
}

std::optional<QStringList> PropertyList::decodeStringArray(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maximumFileSize)
        return std::nullopt;
    if ((isBinary(bytes) ? binaryNesting(bytes) : xmlNesting(bytes)) != Nesting::Within)
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    const PlistPtr root(raw);
    if (!raw || plist_get_node_type(raw) != PLIST_ARRAY)
        return std::nullopt;
    QStringList strings;
    const uint32_t count = plist_array_get_size(raw);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(raw, i);
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            return std::nullopt;
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(item, &length);
        if (!text)
            return std::nullopt;
        strings.append(QString::fromUtf8(text, qsizetype(length)));
    }
    return strings;
}

QByteArray PropertyList::encodeBinaryStringArray(const QStringList &strings)
{
    const PlistPtr array(plist_new_array());
    for (const QString &string : strings)
        plist_array_append_item(static_cast<plist_t>(array.get()), plist_new_string(string.toUtf8().constData()));
    char *buffer = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(array.get()), &buffer, &length);
    const QByteArray bytes(buffer, buffer ? qsizetype(length) : 0);
    if (buffer)
        plist_to_bin_free(buffer);
    return bytes;
}

PropertyList::FileLock::FileLock(const QString &path, Target target)
{
    const QByteArray name = QFile::encodeName(path);
    m_fd = target == Target::Folder ? ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

PropertyList::FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing drops the lock
}
