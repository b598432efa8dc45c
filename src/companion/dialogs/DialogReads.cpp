/*
 * Wraps single accessibility reads so that any failure comes back as none or an empty list, and
 * builds the shared helpers on top of them: a walk up to the top-level window, a bounded
 * depth-first search, folder-text and path checks, frame reads, and a write that checks what the
 * field holds afterwards. The family drivers call these in place of raw attribute calls.
 */
#include "DialogReads.h"

#include "DebugLog.h"
#include "FolderCheck.h"

#include <QDir>
#include <QUrl>

namespace DialogReads {

void debug(const QString &text) { TN_DEBUG(QStringLiteral("[GoToFolderField] ") + text); }

bool toldInFull()
{
    // With no quick-read context, or one with nothing left unanswered, the reads count as told in
    // full.
    const AXQuickReads *quick = AXQuickReads::current();
    return !quick || !quick->unanswered();
}

std::optional<QString> readString(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    // A failed read gives none, as does a value that does not convert to a string.
    return r.ok() ? r.value.toString() : std::nullopt;
}

AXError confirm(const AXElement &element)
{
    if (readString(element, AXAttribute::ToolkitName) == QLatin1String("GTK")) // GTK 3 calls itself "gtk"
        return AXError::ActionUnsupported;
    return element.performAction(AXAction::Confirm);
}

std::optional<AXElement> readElement(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    return r.ok() ? r.value.toElement() : std::nullopt;
}

QList<AXElement> readChildren(const AXElement &element)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(AXAttribute::Children);
    // A failed read, or a value that is no element array, gives an empty list.
    return r.ok() ? r.value.toElementArray().value_or(QList<AXElement>()) : QList<AXElement>();
}

QList<AXElement> readChildrenAtOnce(const AXElement &element)
{
    AXResult<QList<AXElement>> r = element.childrenAtOnce();
    return r.ok() ? r.value : QList<AXElement>();
}

bool isTextRole(const std::optional<QString> &role)
{
    return role == AXRole::TextField || role == AXRole::TextArea || role == AXRole::ComboBox;
}

std::optional<AXElement> windowOf(const AXElement &element)
{
    AXElement current = element;
    // Climbs at most 24 parents; the element whose parent has the application role is the window,
    // so a window passed in returns itself, and a broken chain or deeper nesting gives none.
    for (int level = 0; level < 24; ++level) {
        const std::optional<AXElement> parent = readElement(current, AXAttribute::Parent);
        if (!parent)
            return std::nullopt;
        if (readString(*parent, AXAttribute::Role) == AXRole::Application)
            return current;
        current = *parent;
    }
    return std::nullopt;
}

std::optional<AXElement> findElement(const AXElement &root, const std::function<bool(const AXElement &)> &match,
                                     int budget, int maxDepth, bool atOnce)
{
    std::optional<AXElement> found;
    // The budget is shared by the whole search and counts every element visited; the root is never
    // matched, and tables, outlines and lists may still be matched themselves but are never
    // entered.
    std::function<void(const AXElement &, int)> visit = [&](const AXElement &element, int depth) {
        if (found || budget < 1)
            return;
        --budget;
        if (depth > 0 && match(element)) {
            found = element;
            return;
        }
        if (depth >= maxDepth)
            return;
        const std::optional<QString> role = readString(element, AXAttribute::Role);
        if (role == AXRole::Table || role == AXRole::Outline || role == AXRole::List)
            return;
        for (const AXElement &child : atOnce ? readChildrenAtOnce(element) : readChildren(element)) {
            visit(child, depth + 1);
            if (found || budget < 1)
                return;
        }
    };
    visit(root, 0);
    return found;
}

// "/home/" qualifies; "/home" and "~/docs/" do not.
bool isFolderText(const QString &text) { return text.startsWith(QLatin1Char('/')) && text.endsWith(QLatin1Char('/')); }

std::optional<QString> existingFolderText(const std::optional<QString> &text)
{
    // Only a plain true from FolderCheck counts; any other answer is treated as no folder.
    if (!text || !isFolderText(*text) || FolderCheck::isFolder(*text) != true)
        return std::nullopt;
    return text;
}

std::optional<QString> shownFolder(const AXElement &window)
{
    const std::optional<QString> document = readString(window, AXAttribute::Document);
    const QUrl url = document ? QUrl(*document) : QUrl();
    if (!url.isLocalFile())
        return std::nullopt;
    return QDir::cleanPath(url.toLocalFile());
}

bool isSameOrInside(const QString &path, const QString &folder)
{
    // The added "/" keeps "/home/ab" from counting as inside "/home/a"; the root holds every path.
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

bool isChecked(const AXElement &toggle)
{
    AXResult<AXAttributeValue> r = toggle.copyAttributeValue(AXAttribute::Value);
    // Only a value that reads as exactly 1 counts as checked; 0, any other number or a failed read
    // gives false.
    return r.ok() && r.value.toNumber() == 1.0;
}

std::optional<QRectF> readFrame(const AXElement &element)
{
    const AXResult<AXAttributeValue> position = element.copyAttributeValue(AXAttribute::Position);
    const AXResult<AXAttributeValue> size = element.copyAttributeValue(AXAttribute::Size);
    const std::optional<AXValue> p = position.ok() ? position.value.toValue() : std::nullopt;
    const std::optional<AXValue> s = size.ok() ? size.value.toValue() : std::nullopt;
    const std::optional<QPointF> origin = p ? p->pointValue() : std::nullopt;
    const std::optional<QSizeF> extent = s ? s->sizeValue() : std::nullopt;
    // Written as !(x > 1) so that a NaN size is rejected too.
    if (!origin || !extent || !(extent->width() > 1) || !(extent->height() > 1))
        return std::nullopt; // hidden widgets tell a size of one point far off the screen
    return QRectF(*origin, *extent);
}

bool writeText(const AXElement &field, const QString &text)
{
    // A field that already holds the text is left untouched; after a write the value is read back,
    // because an accepted write does not prove the field kept the text unchanged.
    if (readString(field, AXAttribute::Value) == text)
        return true;
    return field.setAttributeValue(AXAttribute::Value, text) == AXError::Success
        && readString(field, AXAttribute::Value) == text;
}

} // namespace DialogReads
