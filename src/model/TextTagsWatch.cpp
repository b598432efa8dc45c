/*
 * Keeps the published text-tag names in step with the tagged-items query. startTagQuery registers
 * collectTaggedPaths as the query's callback; that pauses the query, reads the tags attribute of
 * each result on a utility queue, and hands the names to the main thread, where publishTextTags
 * sorts and publishes them and resumes the query. Queued work holds m_self weakly, so a watch that
 * is gone is not called.
 */
#include "TextTagsWatch.h"

#include "DirItem.h"
#include "Dispatch.h"
#include "ExtendedAttributes.h"
#include "FileItem.h"
#include "TaggedItemQuery.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace {

const QString tagsAttribute = QStringLiteral("com.apple.metadata:_kMDItemUserTags");

QLocale collationLocale()
{
    const QLocale system = QLocale::system();
    // Under the C locale the collator falls back to US English.
    if (system.language() == QLocale::C || system.name() == QLatin1String("C"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

} // namespace

TextTagsWatch::TextTagsWatch(TaggedItemQuery *query)
    : m_query(query ? query : &TaggedItemQuery::current())
    , m_self(std::make_shared<TextTagsWatch *>(this))
{
}

void TextTagsWatch::startTagQuery()
{
    std::weak_ptr<TextTagsWatch *> self = m_self;
    m_query->start([self] {
        if (const auto watch = self.lock())
            (*watch)->collectTaggedPaths();
    });
}

void TextTagsWatch::collectTaggedPaths()
{
    // Updates stay off until publishTextTags runs, so the results read here are not changed by the
    // query while their tags are read.
    m_query->disableUpdates();
    const QStringList paths = m_query->results();
    std::weak_ptr<TextTagsWatch *> self = m_self;
    DispatchQueue::global(QoS::Utility).async([self, paths] {
        QSet<QString> names = readTextTags(paths);
        Dispatch::main([self, names = std::move(names)] {
            if (const auto watch = self.lock())
                (*watch)->publishTextTags(names);
        });
    });
}

QSet<QString> TextTagsWatch::readTextTags(const QStringList &paths)
{
    QSet<QString> names;
    for (const QString &path : paths) {
        // canonicalFilePath is empty for a path that does not exist, so the path as given is read
        // then.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString resolved = canonical.isEmpty() ? path : canonical;
        const std::optional<QByteArray> data = ExtendedAttributes::read(resolved, tagsAttribute);
        if (!data)
            continue;
        const QStringList tags = decodeTagsPropertyList(*data).value_or(QStringList());
        for (const QString &tag : tags) {
            if (tag.split(QLatin1Char('\n')).size() == 1)
                names.insert(tag);
        }
    }
    return names;
}

QStringList TextTagsWatch::sortedTagNames(const QSet<QString> &names)
{
    QCollator collator(collationLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end(), [&collator](const QString &a, const QString &b) {
        const int order = collator.compare(a, b);
        // Names the collator ranks equal, such as "Work" and "work", are ordered by exact text, so
        // the result does not depend on set order.
        return order != 0 ? order < 0 : a < b;
    });
    return sorted;
}

void TextTagsWatch::publishTextTags(const QSet<QString> &names)
{
    FileItem::setTextTagNames(sortedTagNames(names));
    m_query->enableUpdates();
}
