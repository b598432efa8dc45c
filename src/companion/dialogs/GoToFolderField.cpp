#include "GoToFolderField.h"

#include "DebugLog.h"
#include "FileDialogForms.h"
#include "WindowServer.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace {

void debug(const QString &text) { TN_DEBUG(QStringLiteral("[GoToFolderField] ") + text); }

// Whether what the reads made so far told may be kept for later: a look ahead at a busy dialog
// (quick reads) may have been cut short, and what it did not read is no answer.
bool toldInFull()
{
    const AXQuickReads *quick = AXQuickReads::current();
    return !quick || !quick->unanswered();
}

std::optional<QString> readString(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    return r.ok() ? r.value.toString() : std::nullopt;
}

std::optional<AXElement> readElement(const AXElement &element, const QString &attribute)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(attribute);
    return r.ok() ? r.value.toElement() : std::nullopt;
}

QList<AXElement> readChildren(const AXElement &element)
{
    AXResult<AXAttributeValue> r = element.copyAttributeValue(AXAttribute::Children);
    return r.ok() ? r.value.toElementArray().value_or(QList<AXElement>()) : QList<AXElement>();
}

// The children of an element of a GTK chooser, in one round trip rather than one a child: its
// file list holds a cell per column and row, thousands in a folder like /tmp.
QList<AXElement> readChildrenAtOnce(const AXElement &element)
{
    AXResult<QList<AXElement>> r = element.childrenAtOnce();
    return r.ok() ? r.value : QList<AXElement>();
}

bool isTextRole(const std::optional<QString> &role)
{
    return role == AXRole::TextField || role == AXRole::TextArea || role == AXRole::ComboBox;
}

// The top-level window that holds the element (the element itself when it is one).
std::optional<AXElement> windowOf(const AXElement &element)
{
    AXElement current = element;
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

// Depth-first search for the first element that `match` accepts, within a budget of visited
// elements; file lists are never entered (their rows are many and never what is looked for).
// `atOnce`: each element's children are read in one round trip (GTK's choosers).
std::optional<AXElement> findElement(const AXElement &root, const std::function<bool(const AXElement &)> &match,
                                     int budget, int maxDepth, bool atOnce = false)
{
    std::optional<AXElement> found;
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

// The path a folder field holds, when it names an existing folder with a trailing "/": the
// only text Return may be pressed on.
std::optional<QString> existingFolderText(const std::optional<QString> &text)
{
    if (!text || !text->startsWith(QLatin1Char('/')) || !text->endsWith(QLatin1Char('/')))
        return std::nullopt;
    if (!QFileInfo(*text).isDir())
        return std::nullopt;
    return text;
}

// The folder a dialog window shows, as a clean path.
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
    return path == folder || folder == QLatin1String("/") || path.startsWith(folder + QLatin1Char('/'));
}

bool isChecked(const AXElement &toggle)
{
    AXResult<AXAttributeValue> r = toggle.copyAttributeValue(AXAttribute::Value);
    return r.ok() && r.value.toNumber() == 1.0;
}

// A button of a GTK chooser's path bar and the folder it takes the chooser to.
struct PathBarButton
{
    AXElement button;
    QString folder;
    bool checked = false;
};

// The buttons of a GTK chooser's path bar, the root first. The bar is a row of toggle buttons,
// the deepest folder first and the root last, followed by its scroll buttons; each button's
// folder is the one before it plus its name. A name that cannot be a folder's ends the list.
QList<PathBarButton> pathBarButtons(const AXElement &bar)
{
    QList<AXElement> toggles;
    bool scrollButtons = false;
    for (const AXElement &child : readChildrenAtOnce(bar)) {
        const std::optional<QString> role = readString(child, AXAttribute::Role);
        if (role == AXRole::Button)
            scrollButtons = true;
        else if (role == AXRole::CheckBox)
            toggles.append(child);
    }
    if (!scrollButtons)
        return {}; // a lone toggle (the one that creates a folder), not the path bar
    QList<PathBarButton> buttons;
    QString folder = QStringLiteral("/");
    for (qsizetype i = toggles.size() - 1; i >= 0; --i) {
        if (!buttons.isEmpty()) {
            const QString name = readString(toggles.at(i), AXAttribute::Title).value_or(QString());
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                || name == QLatin1String(".."))
                break;
            folder = QDir::cleanPath(folder + QLatin1Char('/') + name);
        }
        buttons.append({toggles.at(i), folder, isChecked(toggles.at(i))});
    }
    return buttons;
}

// The path bar of a GTK chooser: the parent of its checked button.
std::optional<AXElement> findPathBar(const AXElement &window)
{
    const std::optional<AXElement> checked = findElement(
        window,
        [](const AXElement &e) {
            if (readString(e, AXAttribute::Role) != AXRole::CheckBox || !isChecked(e))
                return false;
            const std::optional<AXElement> parent = readElement(e, AXAttribute::Parent);
            return parent && !pathBarButtons(*parent).isEmpty();
        },
        400, 14, true);
    return checked ? readElement(*checked, AXAttribute::Parent) : std::nullopt;
}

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

// A chooser's file list as a walk reads it: its children are asked for one by one, by their
// index, as they are read. A GTK list makes the element of a cell when it is first asked for,
// and drops them all when it lists another folder: a listing of hundreds of rows read at once
// is made, and dropped, a cell at a time, several per row. A list that cannot tell its
// children one by one is read at once.
class Listing
{
public:
    explicit Listing(const AXElement &list)
        : m_list(list)
    {
        if (const AXResult<qsizetype> count = list.childCount(); count.ok()) {
            m_count = count.value;
        } else {
            m_all = readChildrenAtOnce(list);
            m_count = m_all->size();
        }
    }

    qsizetype size() const { return m_count; }
    // The child at `index` (null when it cannot be read).
    AXElement at(qsizetype index)
    {
        if (m_all)
            return index >= 0 && index < m_all->size() ? m_all->at(index) : AXElement();
        if (const auto known = m_read.constFind(index); known != m_read.constEnd())
            return *known;
        const AXResult<AXElement> child = m_list.childAtIndex(index);
        const AXElement element = child.ok() ? child.value : AXElement();
        m_read.insert(index, element);
        return element;
    }
    // Every child, read at once.
    const QList<AXElement> &all()
    {
        if (!m_all) {
            m_all = readChildrenAtOnce(m_list);
            m_count = m_all->size();
        }
        return *m_all;
    }
    GoToFolderField::ListingMark mark() { return {m_count, m_count > 0 ? at(m_count - 1) : AXElement()}; }

private:
    AXElement m_list;
    qsizetype m_count = 0;
    std::optional<QList<AXElement>> m_all;
    QHash<qsizetype, AXElement> m_read;
};

GoToFolderField::ListingMark markOf(const AXElement &list) { return Listing(list).mark(); }

// The element that names `name` among the children of a chooser's file list: its column
// headers, then the cells row by row. A listing may hold thousands of rows, each read a round
// trip or two: it comes sorted by name, and the rows that a search by halves meets are read
// first, alone. `everyRow`: when that search does not find it (the chooser sorts otherwise, or
// lists folders first), every row is read.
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

std::optional<QRectF> readFrame(const AXElement &element)
{
    const AXResult<AXAttributeValue> position = element.copyAttributeValue(AXAttribute::Position);
    const AXResult<AXAttributeValue> size = element.copyAttributeValue(AXAttribute::Size);
    const std::optional<AXValue> p = position.ok() ? position.value.toValue() : std::nullopt;
    const std::optional<AXValue> s = size.ok() ? size.value.toValue() : std::nullopt;
    const std::optional<QPointF> origin = p ? p->pointValue() : std::nullopt;
    const std::optional<QSizeF> extent = s ? s->sizeValue() : std::nullopt;
    if (!origin || !extent || !(extent->width() > 1) || !(extent->height() > 1))
        return std::nullopt; // hidden widgets tell a size of one point far off the screen
    return QRectF(*origin, *extent);
}

// Writes `text` into a field, and tells whether the field holds it now.
bool writeText(const AXElement &field, const QString &text)
{
    if (readString(field, AXAttribute::Value) == text)
        return true;
    return field.setAttributeValue(AXAttribute::Value, text) == AXError::Success
        && readString(field, AXAttribute::Value) == text;
}

// Makes a dialog go where its name entry says. GTK 3 goes there when the entry is activated.
// GTK 4's entry cannot be activated from outside, and Qt's has no such action: their default
// button (Save) goes to the folder the name field holds instead of answering. Neither goes
// anywhere while that button cannot be pressed, and a dialog whose name was empty makes it
// pressable only a moment after the name got any text (GTK 3 does): ActionUnsupported then, to
// be asked again.
// The entry goes only with the very text written into it (`written`, when given): a chooser that
// completed it meanwhile (the name of the folder's only entry appended) would go elsewhere, or
// answer with a file. It is written again, and asked again at the next poll.
AXError activateNameEntry(const AXElement &entry, const AXElement &window, GoToFolderField::DialogForm form,
                          const std::optional<QString> &written = std::nullopt)
{
    const std::optional<AXElement> button = readElement(window, AXAttribute::DefaultButton);
    if (button) {
        const AXResult<AXAttributeValue> enabled = button->copyAttributeValue(AXAttribute::Enabled);
        if (enabled.ok() && enabled.value.toBool() == false)
            return AXError::ActionUnsupported;
    }
    if (written && readString(entry, AXAttribute::Value) != *written) {
        debug(QStringLiteral("the entry holds another text than the folder: written again"));
        entry.setAttributeValue(AXAttribute::Value, *written);
        return AXError::ActionUnsupported;
    }
    AXError activated = AXError::Failure;
    if (form == GoToFolderField::DialogForm::GtkSave)
        activated = entry.performAction(AXAction::Confirm);
    if (form != GoToFolderField::DialogForm::GtkSave || activated == AXError::ActionUnsupported)
        activated = button ? button->performAction(AXAction::Press) : AXError::ActionUnsupported;
    return activated;
}

// The file list of a Qt file dialog: its "Files" tree, the view of its details. The dialog keeps
// it, hidden, while it shows its files as a list, whose accessible children are the columns of
// one row only; the two views share one selection, and the tree's is the one to select in.
std::optional<AXElement> qtFileList(const AXElement &window)
{
    return findElement(
        window,
        [](const AXElement &e) {
            return readString(e, AXAttribute::Role) == AXRole::Outline
                && readString(e, AXAttribute::Title) == QLatin1String("Files");
        },
        200, 8);
}

// Whether a text entry's completion pop-up is open: a top-level window of the entry's process,
// other than the entry's own, that hangs from the entry's lower edge (or stands on its upper
// edge) and lies across it. GTK 3 and Qt entries open one when a folder is written into them;
// it holds the pointer until a click closes it, and that click does nothing else. Qt leaves its
// pop-ups out of the accessibility tree (KDE's Save dialog opens one): the window system tells
// those.
bool completionPopupOpen(AccessibilityBackend &backend, const AXElement &entry, const AXElement &window)
{
    const AXResult<pid_t> pid = entry.pid();
    const std::optional<QRectF> field = pid.ok() ? readFrame(entry) : std::nullopt;
    if (!field)
        return false;
    auto fromEntry = [&field](const QRectF &frame) {
        constexpr double edge = 16;
        const bool hangs = std::abs(frame.top() - field->bottom()) <= edge;
        const bool stands = std::abs(frame.bottom() - field->top()) <= edge;
        const bool across = frame.left() < field->right() && frame.right() > field->left();
        return (hangs || stands) && across;
    };
    for (const AXElement &top : readChildren(backend.applicationElement(pid.value))) {
        if (top == window)
            continue;
        if (const std::optional<QRectF> frame = readFrame(top); frame && fromEntry(*frame))
            return true;
    }
    const QList<QRect> popups = WindowServer::current().popupWindows(pid.value);
    return std::any_of(popups.cbegin(), popups.cend(), [&](const QRect &popup) { return fromEntry(QRectF(popup)); });
}

// The completion list a name entry shows, if any, and how it closes without answering or
// cancelling the dialog.
enum class CompletionList {
    None,
    // A pop-up window of its own (GTK 3, Qt): Escape closes it, and only it while it is open.
    OwnWindow,
    // A list inside the entry (GTK 4's, an element of the entry on the screen): it covers the
    // dialog's path bar. Escape would cancel the dialog; a caret key closes the list and moves
    // nothing but the caret.
    InsideEntry,
};

CompletionList completionListOf(AccessibilityBackend &backend, const AXElement &entry, const AXElement &window)
{
    const QList<AXElement> parts = readChildren(entry);
    if (std::any_of(parts.cbegin(), parts.cend(), [](const AXElement &part) { return bool(readFrame(part)); }))
        return CompletionList::InsideEntry;
    return completionPopupOpen(backend, entry, window) ? CompletionList::OwnWindow : CompletionList::None;
}

// Whether `text`, found in a name entry after the name was put back, was left there by the
// chooser rather than typed: a GTK chooser empties its entry when it goes to a folder (which a
// busy one does late), then completes the empty entry with the name of the folder's only entry,
// a folder's with a "/".
bool chooserMadeText(const QString &text, const std::optional<QString> &folder)
{
    if (text.isEmpty())
        return true;
    const QString name = text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
    return folder && !name.isEmpty() && !name.contains(QLatin1Char('/'))
        && QFileInfo::exists(*folder + QLatin1Char('/') + name);
}

} // namespace

void GoToFolderField::KeptName::putBack() const
{
    entry.setAttributeValue(AXAttribute::Value, name);
    putSelectionBack();
}

void GoToFolderField::KeptName::putSelectionBack() const
{
    if (selection.ok())
        entry.setAttributeValue(AXAttribute::SelectedTextRange, selection.value);
}

struct GoToFolderField::State : std::enable_shared_from_this<GoToFolderField::State>
{
    AccessibilityBackend *backend = nullptr;
    Keystrokes *keystrokes = nullptr;

    // Whether a GTK 4 chooser window chooses folders (none: not GTK 4's), once told.
    QHash<AXElement, std::optional<bool>> gtk4FolderForms;
    // The entry of a folder chooser's followed folder box, per window, once looked for.
    QHash<AXElement, std::optional<AXElement>> folderBoxes;
    // The window of each element a form was told from: GTK 4 tells an element's parent a round
    // trip at a time, a dozen levels up from its file list, and the focus is mostly where it was
    // when the dialog was first looked at.
    QHash<AXElement, AXElement> windows;
    std::optional<AXElement> windowOfElement(const AXElement &element)
    {
        if (const auto known = windows.constFind(element); known != windows.constEnd())
            return *known;
        const std::optional<AXElement> window = windowOf(element);
        if (window && toldInFull()) {
            if (windows.size() > 64)
                windows.clear();
            windows.insert(element, *window);
        }
        return window;
    }
    // The name entry of a Save dialog, per window, once looked for.
    QHash<AXElement, std::optional<AXElement>> nameEntries;
    // The file dialog last sent through its own keystroke and the form it was told to have then,
    // until the next navigation or look: Return into its field asks for that form again, which
    // for a dialog that is no GTK chooser (KDE's) is a search of its whole tree.
    std::optional<std::pair<AXElement, GoToFolderField::DialogForm>> keystrokeForm;
    // The name waiting to be put back.
    bool restoring = false;
    TaskHandle restoreTimer;
    // The watch for a pop-up the entry opened while it held the folder.
    TaskHandle popupTimer;
    // The walk through a folder chooser under way.
    struct Walk
    {
        AXElement window;
        std::optional<AXElement> list;
        // What the list held before the chooser was sent to `reached`: a chooser goes on showing
        // the folder it left until it has read the new one, and a row of the old folder with
        // the name looked for would lead astray.
        std::optional<GoToFolderField::ListingMark> listedBefore;
        QString target;
        QString reached;   // the folder the chooser was last sent to
        QStringList below; // the names from there down to the target
        double deadline = 0;
        // A list of thousands of folders takes long to read: it is read again only after as long
        // as the last reading took, so that the program stays responsive meanwhile.
        double nextListRead = 0;
        // When the chooser was last sent to a folder: the listing it left is not read again for
        // a while, as long as its cells are there.
        double sentAt = 0;
        // The chooser was taken out of its Recent view for this walk: it goes back there when
        // the walk does not arrive.
        bool leftRecent = false;
        // The folder the chooser showed before the click: it is walked back there when the walk
        // does not arrive. None for a chooser that left Recent, and for the walk back itself.
        std::optional<QString> origin;
        // A folder whose path-bar button is pressed once the chooser shows `reached` (the bar
        // keeps the buttons of the folders below when it goes up): out of Recent, a chooser
        // lists the folder it shows only when it comes back to it, and its button does that
        // without reading the listing of the folder above, which may be long (/tmp).
        std::optional<QString> thenPress;
        bool back = false;            // this is the walk back to where the chooser was
        bool failed = false;          // it ended without arriving
        std::optional<AXElement> bar; // the chooser's path bar, as found when the walk started
        // How many cells the list held at its last reading: a listing that did not grow since
        // is read row by row when a search by halves did not find the folder in it.
        qsizetype cellsBefore = -1;

        // The chooser was sent to `folder`, a step of the walk: its listing is read at once.
        void sentTo(const QString &folder)
        {
            reached = folder;
            below = target.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
            sentAt = Scheduler::main().now();
            nextListRead = 0;
            cellsBefore = -1;
        }
    };
    std::optional<Walk> walk;
    TaskHandle walkTimer;
    // The chooser's word that it changed (its list grew, its path bar moved on): the walk looks
    // at it a moment later rather than at its next poll.
    std::shared_ptr<AXObserver> walkObserver;
    TaskHandle walkWake;
    // The chooser last taken out of its Recent view, until a walk arrives or it went back: a
    // walk that a second click starts there goes back to Recent as well when it does not arrive.
    std::optional<AXElement> leftRecentWindow;
    // Where a walk that a new click cut short would have taken its chooser back to: the chooser
    // is on its way there, not where the user left it.
    std::optional<std::pair<AXElement, QString>> cutShortOrigin;
    // Starts a walk back to the folder a chooser showed before (set by the owner).
    std::function<bool(const AXElement &, const QString &)> walkBack;
    // The form of a GTK chooser window, once told for certain.
    QHash<AXElement, FileDialogForms::GtkChooserForm> chooserForms;
    // Whether a GTK chooser window offers to open files read-only (its Open form), once looked.
    QHash<AXElement, bool> readOnlyOffers;
    // The path bar and the file list of a GTK chooser window, once found: the search for them
    // reads dozens of elements, a round trip each, and a look at the dialog before the click
    // finds them, so that the click itself goes to the chooser at once.
    struct WalkedParts
    {
        std::optional<AXElement> bar;
        std::optional<AXElement> list;
    };
    QHash<AXElement, WalkedParts> chooserParts;
    // Chooser windows seen in their Recent view. Taken out of it, a chooser shows a folder but
    // may go on hiding what tells its forms apart, even after it browsed other folders (a
    // folder chooser that opened in Recent was seen to hide the button that creates a folder):
    // their form is never read, and they are walked, which never answers them.
    QList<AXElement> seenInRecent;

    // A navigation through the name entry begins: the name is put back at its end.
    void beginRestoring()
    {
        restoreTimer.cancel();
        popupTimer.cancel();
        restoring = true;
    }
    // Ends it: the name the user typed comes back, with the caret or selection where they were,
    // and is guarded for a moment.
    void restoreName(const KeptName &kept, const QString &target)
    {
        restoreTimer.cancel();
        restoring = false;
        kept.putBack();
        guardName(kept, target);
    }
    // Watches the name that came back for a moment, until the dialog shows `target` (or for as
    // long as it was waited for): puts it back again when the chooser emptied or completed it,
    // and closes the completion list the entry may open meanwhile.
    void guardName(const KeptName &kept, const QString &target);

    // What a walk's timer on `window` works on: null once the field is gone or the chooser
    // closed, which also ends the timer.
    static std::shared_ptr<State> walking(const std::weak_ptr<State> &weak, const AXElement &window)
    {
        auto s = weak.lock();
        if (s && window.copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement) {
            s->walkTimer.cancel();
            return nullptr;
        }
        return s;
    }

    void stopWalk()
    {
        walkTimer.cancel();
        walkWake.cancel();
        walkObserver.reset();
        walk.reset();
    }
    // Looks at the walk's chooser soon after it tells of a change.
    void watchWalk();
    // Ends the walk under way, as a new click does: what it would have gone back to is kept.
    void cutWalkShort()
    {
        cutShortOrigin.reset();
        if (walk && (walk->origin || walk->back))
            cutShortOrigin = {walk->window, walk->back ? walk->target : *walk->origin};
        stopWalk();
    }
    // Ends the walk; one that did not arrive takes its chooser back to where it was.
    void endWalk();
    // Takes a chooser that a walk to `target` left on the way back to `origin`, unless it shows
    // a folder off the way (the user took it there) or has not the focus.
    void returnToOrigin(const AXElement &window, const QString &target, const QString &origin);
    // One look at the chooser: opens the next folder once the chooser shows the one before and
    // lists it. False when the walk is over.
    bool walkStep();
    // Takes a chooser that its location field took out of its Recent view back there while it
    // has the focus: the field did not take it anywhere.
    void backToRecent(const AXElement &window);
    // Takes a chooser that was taken out of its Recent view for a walk to `target` back there,
    // unless it shows a folder off the way (the user took it there) or has not the focus.
    void returnToRecent(const AXElement &window, const QString &target);
    // A failed walk takes the chooser back only while it still shows a folder on the way to the
    // target and still has the focus: otherwise the user took it elsewhere.
    bool mayTakeBack(const AXElement &window, const QString &target, const std::optional<QString> &shown);
    // The chooser's path bar and file list, as last found when they are still there, else looked
    // for anew (and kept, when the reads were answered in full).
    std::optional<AXElement> pathBarOf(const AXElement &window);
    std::optional<AXElement> listOf(const AXElement &window);
    // Looks for both once, unless they were found before (a look at the dialog before a click).
    void findChooserParts(const AXElement &window);
    WalkedParts &partsOf(const AXElement &window)
    {
        if (chooserParts.size() > 64 && !chooserParts.contains(window))
            chooserParts.clear();
        return chooserParts[window];
    }
};

void GoToFolderField::State::watchWalk()
{
    if (!walk)
        return;
    const AXResult<pid_t> pid = walk->window.pid();
    if (!pid.ok())
        return;
    std::weak_ptr<State> weak = weak_from_this();
    AXResult<std::shared_ptr<AXObserver>> observer =
        backend->createObserver(pid.value, [weak](const AXElement &, const QString &) {
            auto s = weak.lock();
            if (!s || !s->walk)
                return;
            // A list that fills tells of each row: one look once a burst of them is over (the
            // poll looks in the middle of a long one), not one a row, each of which would
            // hold up the chooser as it lists.
            s->walkWake.cancel();
            s->walkWake = Scheduler::main().after(walkWakeDelay, [weak] {
                auto s = weak.lock();
                if (!s || !s->walk)
                    return;
                s->walkWake.cancel();
                if (!s->walkStep())
                    s->endWalk();
            });
        });
    if (!observer.ok())
        return;
    const AXElement application = backend->applicationElement(pid.value);
    for (const QString &notification : {AXNotification::RowCountChanged, AXNotification::ValueChanged})
        observer.value->addNotification(application, notification);
    walkObserver = observer.value;
}

bool GoToFolderField::State::walkStep()
{
    if (!walk)
        return false;
    const std::optional<QString> shown = shownFolder(walk->window);
    if (shown == walk->target) {
        debug(QStringLiteral("the folder chooser arrived at ") + walk->target);
        if (leftRecentWindow == walk->window)
            leftRecentWindow.reset();
        return false;
    }
    if (Scheduler::main().now() >= walk->deadline) {
        debug(QStringLiteral("the folder chooser did not get to ") + walk->target + QStringLiteral(": it shows ")
              + shown.value_or(QStringLiteral("no folder")) + QStringLiteral(", sent to ") + walk->reached);
        walk->failed = true;
        if (walk->leftRecent)
            returnToRecent(walk->window, walk->target);
        return false;
    }
    if (!shown) {
        // The dialog is gone, or shows no folder for now (its location field is open).
        return walk->window.copyAttributeValue(AXAttribute::Role).error != AXError::InvalidUIElement;
    }
    if (*shown != walk->reached || walk->below.isEmpty())
        return true; // still on its way, or sent elsewhere by the user: wait until time is up
    if (const std::optional<QString> next = std::exchange(walk->thenPress, std::nullopt)) {
        // The bar found at the start of the walk, while it is still the bar (one read of its
        // buttons instead of a search through the chooser).
        QList<PathBarButton> buttons = walk->bar ? pathBarButtons(*walk->bar) : QList<PathBarButton>();
        if (buttons.isEmpty()) {
            const std::optional<AXElement> bar = pathBarOf(walk->window);
            buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
        }
        const auto button = std::find_if(buttons.cbegin(), buttons.cend(),
                                         [&](const PathBarButton &b) { return b.folder == *next && !b.checked; });
        if (button != buttons.cend()) {
            if (!walk->list)
                walk->list = listOf(walk->window);
            walk->listedBefore = walk->list ? std::optional(markOf(*walk->list)) : std::nullopt;
            if (button->button.performAction(AXAction::Press) == AXError::Success) {
                debug(QStringLiteral("the folder chooser's path bar goes back to ") + *next);
                walk->sentTo(*next);
                walk->deadline = std::max(walk->deadline, Scheduler::main().now() + walkTimeout);
                return true;
            }
        }
        // Opened from the list instead.
    }
    if (!walk->list) {
        walk->list = listOf(walk->window);
        if (!walk->list)
            return true;
    }
    const double now = Scheduler::main().now();
    if (now < walk->nextListRead)
        return true;
    // The chooser drops the listing of the folder it left, each cell with it, when it begins to
    // list the new one: while the last cell is there, the listing is left unread, its rows
    // (a round trip or two each) in particular. (For a while only: a chooser that kept its
    // cells is read as before.)
    if (walk->listedBefore && walk->listedBefore->count > 0 && now < walk->sentAt + staleListWait
        && readString(walk->listedBefore->last, AXAttribute::Role) == AXRole::Cell)
        return true;
    Listing listing(*walk->list);
    const GoToFolderField::ListingMark mark = listing.mark();
    const bool stale = walk->listedBefore && mark == *walk->listedBefore;
    // A listing on its way grows, sorted: a few reads tell whether the folder is in it yet.
    const bool settled = !stale && listing.size() == walk->cellsBefore;
    if (!stale)
        walk->cellsBefore = listing.size();
    const std::optional<AXElement> item = stale ? std::nullopt : findListedItem(listing, walk->below.first(), settled);
    walk->nextListRead = now + 2 * (Scheduler::main().now() - now);
    debug(QStringLiteral("the folder chooser lists %1 cells%2, read in %3 ms")
              .arg(listing.size())
              .arg(stale      ? QStringLiteral(" (stale)")
                       : item ? QStringLiteral(" with the folder")
                              : QString())
              .arg(std::lround((Scheduler::main().now() - now) * 1000)));
    if (!item)
        return true; // the folder is still being listed
    // Opening a folder's row shows the folder; it never answers the dialog.
    const AXError opened = item->performAction(AXAction::Confirm);
    if (opened != AXError::Success) {
        debug(QStringLiteral("the folder chooser's row did not open: %1").arg(axErrorCode(opened)));
        walk->failed = true;
        if (walk->leftRecent)
            returnToRecent(walk->window, walk->target);
        return false;
    }
    walk->sentTo(QDir::cleanPath(walk->reached + QLatin1Char('/') + walk->below.takeFirst()));
    walk->listedBefore = mark;
    debug(QStringLiteral("the folder chooser opens ") + walk->reached);
    // A walk that gets on goes on however slowly the chooser lists (a busy machine, a folder of
    // thousands); one that waits in vain ends its time after its last step.
    walk->deadline = std::max(walk->deadline, now + walkTimeout);
    return true;
}

void GoToFolderField::State::returnToRecent(const AXElement &window, const QString &target)
{
    if (leftRecentWindow == window)
        leftRecentWindow.reset();
    if (!mayTakeBack(window, target, shownFolder(window)))
        return;
    // Through the chooser's own key binding: the rows of its sidebar offer no action, and
    // selecting the Recent row through the sidebar's selection leaves the chooser where it is.
    debug(QStringLiteral("the chooser goes back to its Recent view"));
    keystrokes->post(Keystroke::ShowRecent);
}

void GoToFolderField::State::backToRecent(const AXElement &window)
{
    const std::optional<AXElement> focused = readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
    if (!focused || windowOf(*focused) != window) {
        debug(QStringLiteral("the chooser lost the focus: left where it is"));
        return;
    }
    const std::optional<QString> shown = shownFolder(window);
    if (shown) {
        debug(QStringLiteral("the chooser went to a folder of its own: left in ") + *shown);
        return;
    }
    debug(QStringLiteral("the chooser goes back to its Recent view"));
    keystrokes->post(Keystroke::ShowRecent);
}

bool GoToFolderField::State::mayTakeBack(const AXElement &window, const QString &target,
                                         const std::optional<QString> &shown)
{
    if (!shown || !isSameOrInside(target, *shown)) {
        debug(QStringLiteral("the chooser is no more on the way: left where it is"));
        return false;
    }
    const std::optional<AXElement> focused = readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
    if (!focused || windowOf(*focused) != window) {
        debug(QStringLiteral("the chooser lost the focus: left in ") + *shown);
        return false;
    }
    return true;
}

void GoToFolderField::State::endWalk()
{
    const std::optional<Walk> ended = std::move(walk);
    stopWalk();
    if (ended && ended->failed && ended->origin)
        returnToOrigin(ended->window, ended->target, *ended->origin);
}

void GoToFolderField::State::returnToOrigin(const AXElement &window, const QString &target, const QString &origin)
{
    const std::optional<QString> shown = shownFolder(window);
    if (!shown || *shown == origin || !mayTakeBack(window, target, shown))
        return;
    debug(QStringLiteral("the chooser goes back to ") + origin);
    if (!walkBack || !walkBack(window, origin))
        debug(QStringLiteral("the chooser cannot be walked back: left in ") + *shown);
}

std::optional<AXElement> GoToFolderField::State::pathBarOf(const AXElement &window)
{
    if (auto known = chooserParts.constFind(window); known != chooserParts.constEnd() && known->bar) {
        // The bar leaves the tree while the location field takes its place: a bar its parent no
        // longer holds is no way to a folder.
        const std::optional<AXElement> parent = readElement(*known->bar, AXAttribute::Parent);
        if (parent && readChildrenAtOnce(*parent).contains(*known->bar))
            return known->bar;
    }
    const std::optional<AXElement> bar = findPathBar(window);
    if (toldInFull())
        partsOf(window).bar = bar;
    return bar;
}

std::optional<AXElement> GoToFolderField::State::listOf(const AXElement &window)
{
    if (auto known = chooserParts.constFind(window); known != chooserParts.constEnd() && known->list) {
        if (readString(*known->list, AXAttribute::Role) == AXRole::Table)
            return known->list;
    }
    const std::optional<AXElement> list = findElement(
        window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::Table; }, 400, 14, true);
    if (toldInFull())
        partsOf(window).list = list;
    return list;
}

void GoToFolderField::State::findChooserParts(const AXElement &window)
{
    const auto known = chooserParts.constFind(window);
    if (known == chooserParts.constEnd() || !known->bar)
        pathBarOf(window);
    if (known == chooserParts.constEnd() || !known->list)
        listOf(window);
}

GoToFolderField::GoToFolderField(AccessibilityBackend &backend, Keystrokes &keystrokes)
    : m_backend(backend)
    , m_keystrokes(keystrokes)
    , m_state(std::make_shared<State>())
{
    m_state->backend = &m_backend;
    m_state->keystrokes = &m_keystrokes;
    m_state->walkBack = [this](const AXElement &window, const QString &origin) {
        return startWalk(window, origin, false, std::nullopt, WalkKind::Back);
    };
}

GoToFolderField::~GoToFolderField()
{
    m_state->restoreTimer.cancel();
    m_state->popupTimer.cancel();
    m_state->stopWalk();
}

bool GoToFolderField::isRestoring() const { return m_state->restoring; }

bool GoToFolderField::isWalking() const { return m_state->walk.has_value(); }

GoToFolderField::DialogForm GoToFolderField::formOf(const AXElement &focused)
{
    const std::optional<AXElement> window = m_state->windowOfElement(focused);
    if (!window)
        return DialogForm::Other;
    // A look ahead of the click: what the last navigation told is not taken for now.
    m_state->keystrokeForm.reset();
    const DialogForm form = formOfWindow(*window);
    // A chooser that is walked: its path bar and list are found now, before the click needs them.
    if (form == DialogForm::GtkFolder || form == DialogForm::GtkRecent)
        m_state->findChooserParts(*window);
    // A Save dialog whose name entry does not have the focus: the entry is looked for now.
    if (form == DialogForm::GtkSave
        && readString(focused, AXAttribute::Identifier) != QLatin1String("saveAsNameTextField"))
        nameEntry(*window);
    return form;
}

std::optional<AXElement> GoToFolderField::nameEntry(const AXElement &window)
{
    // Told once in full, the answer stands: GTK's Save forms have the entry from the start, and
    // KDE's has none (its name box is not its location field).
    if (auto it = m_state->nameEntries.constFind(window); it != m_state->nameEntries.constEnd())
        return *it;
    const std::optional<AXElement> entry = findElement(
        window,
        [](const AXElement &e) {
            return readString(e, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField");
        },
        300, 8);
    if (!toldInFull())
        return entry;
    if (m_state->nameEntries.size() > 64)
        m_state->nameEntries.clear();
    m_state->nameEntries.insert(window, entry);
    return entry;
}

GoToFolderField::DialogForm GoToFolderField::formOfWindow(const AXElement &window,
                                                          std::optional<FileDialogForms::GtkChooserForm> *chooser)
{
    // A Qt file dialog: its "Look in:" box names the folder it shows. Asked first, since the
    // backend identifies it as an Open or Save panel too, but it has no location field.
    bool lookIn = false;
    for (const AXElement &child : readChildren(window)) {
        if (readString(child, AXAttribute::Role) == AXRole::PopUpButton
            && readString(child, AXAttribute::Value).value_or(QString()).startsWith(QLatin1Char('/'))) {
            lookIn = true;
            break;
        }
    }
    if (!lookIn) {
        const std::optional<QString> windowId = readString(window, AXAttribute::Identifier);
        if (windowId == QLatin1String("save-panel"))
            return DialogForm::GtkSave;
        if (windowId != QLatin1String("open-panel"))
            return DialogForm::Other;
        if (folderBox(window))
            return DialogForm::FolderBox;
        // GTK 4's folder form offers no way to a folder but Return, which chooses it.
        if (const std::optional<bool> gtk4 = gtk4ChoosesFolder(window))
            return *gtk4 ? DialogForm::ChoosesFolder : DialogForm::GtkOpen;
        // Its Recent view (or search results) shows no folder and hides what tells the forms
        // apart; a click on a folder takes it out of there first, unless its form is known for
        // certain all the same: its Open form goes there through its location field.
        if (!shownFolder(window)) {
            if (toldInFull() && !m_state->seenInRecent.contains(window)) {
                if (m_state->seenInRecent.size() > 64)
                    m_state->seenInRecent.removeFirst();
                m_state->seenInRecent.append(window);
            }
            const FileDialogForms::GtkChooserForm told = chooserForm(window);
            if (chooser)
                *chooser = told;
            return told == FileDialogForms::GtkChooserForm::Open ? DialogForm::GtkOpen : DialogForm::GtkRecent;
        }
        // Return chooses the folder in the folder form: a chooser not yet told apart is walked,
        // which never answers it.
        const FileDialogForms::GtkChooserForm told = chooserForm(window);
        if (chooser)
            *chooser = told;
        // A GTK chooser that shows a folder has no location field open, and holds the button in
        // every form: a window read in full without one is another dialog (KDE's), for good. Its
        // tree is not searched for the button again.
        if (told == FileDialogForms::GtkChooserForm::NoButton && toldInFull()) {
            if (m_state->chooserForms.size() > 64)
                m_state->chooserForms.clear();
            m_state->chooserForms.insert(window, told);
        }
        switch (told) {
        case FileDialogForms::GtkChooserForm::ChoosesFolder:
        case FileDialogForms::GtkChooserForm::Unsettled: return DialogForm::GtkFolder;
        case FileDialogForms::GtkChooserForm::Open:
        case FileDialogForms::GtkChooserForm::NoButton: return DialogForm::GtkOpen;
        }
        return DialogForm::GtkFolder;
    }
    // Its name field asks for a "File name:"; one that asks for a directory chooses a folder.
    const std::optional<AXElement> nameField = findElement(
        window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; }, 120, 3);
    if (nameField && readString(*nameField, AXAttribute::Title) == QLatin1String("File name:"))
        return DialogForm::QtFileName;
    return DialogForm::ChoosesFolder;
}

FileDialogForms::GtkChooserForm GoToFolderField::chooserForm(const AXElement &window)
{
    if (auto it = m_state->chooserForms.constFind(window); it != m_state->chooserForms.constEnd())
        return *it;
    using Form = FileDialogForms::GtkChooserForm;
    // A check box that only the Open form offers tells it anywhere, Recent included; the button
    // that creates a folder tells nothing in a chooser seen in Recent.
    bool offersReadOnly = false;
    if (auto known = m_state->readOnlyOffers.constFind(window); known != m_state->readOnlyOffers.constEnd()) {
        offersReadOnly = *known;
    } else {
        offersReadOnly = FileDialogForms::gtkChooserOffersReadOnly(window);
        if (toldInFull()) {
            if (m_state->readOnlyOffers.size() > 64)
                m_state->readOnlyOffers.clear();
            m_state->readOnlyOffers.insert(window, offersReadOnly);
        }
    }
    const Form form = offersReadOnly             ? Form::Open
        : m_state->seenInRecent.contains(window) ? Form::Unsettled
                                                 : FileDialogForms::gtkChooserForm(window);
    // Only a form told for certain is kept: a location field open hides what tells it.
    if ((form == Form::ChoosesFolder || form == Form::Open) && toldInFull()) {
        if (m_state->chooserForms.size() > 64)
            m_state->chooserForms.clear();
        m_state->chooserForms.insert(window, form);
    }
    return form;
}

std::optional<bool> GoToFolderField::gtk4ChoosesFolder(const AXElement &window)
{
    if (auto it = m_state->gtk4FolderForms.constFind(window); it != m_state->gtk4FolderForms.constEnd())
        return *it;
    const std::optional<bool> chooses = FileDialogForms::gtk4ChoosesFolder(window);
    // An application that left a quick read unanswered (GTK 4 while it builds its first
    // chooser) told nothing of its form: it is asked again the next time.
    if (!toldInFull())
        return chooses;
    if (m_state->gtk4FolderForms.size() > 64)
        m_state->gtk4FolderForms.clear();
    m_state->gtk4FolderForms.insert(window, chooses);
    return chooses;
}

std::optional<AXElement> GoToFolderField::folderBox(const AXElement &window)
{
    if (auto it = m_state->folderBoxes.constFind(window); it != m_state->folderBoxes.constEnd())
        return *it;
    const std::optional<AXElement> box = FileDialogForms::followedFolderBox(window);
    if (!toldInFull())
        return box;
    if (m_state->folderBoxes.size() > 64)
        m_state->folderBoxes.clear();
    m_state->folderBoxes.insert(window, box);
    return box;
}

bool GoToFolderField::writeFolderBox(const AXElement &box, const QString &folder)
{
    // The chooser follows its box as the text changes; Return there would choose the folder.
    const AXError written = box.setAttributeValue(AXAttribute::Value, folder);
    if (written != AXError::Success)
        debug(QStringLiteral("the folder box did not take the folder: %1").arg(axErrorCode(written)));
    return written == AXError::Success;
}

GoToFolderField::Route GoToFolderField::goToFolder(const std::optional<AXElement> &focused, const QString &folder)
{
    m_state->cutWalkShort();
    m_state->keystrokeForm.reset();
    // The watch over the name the last navigation put back goes on through a click that leaves
    // the dialog alone (a folder refused): a navigation that does anything ends it first.
    if (!focused) {
        m_state->popupTimer.cancel();
        return Route::Keystroke;
    }
    // The element the folder goes to, per form: the name entry, the chooser's window, the box.
    std::optional<AXElement> entry;
    const std::optional<AXElement> window = m_state->windowOfElement(*focused);
    // The form of a GTK chooser as told on the way (a search of its tree): asked once.
    std::optional<FileDialogForms::GtkChooserForm> chooser;
    const DialogForm form = window ? formOfWindow(*window, &chooser) : DialogForm::Other;
    // Kept for Return only where the window told it is a file dialog: one that told nothing
    // (Other) is asked again then.
    const auto throughKeystroke = [&] {
        m_state->popupTimer.cancel();
        if (window && (form == DialogForm::GtkSave || form == DialogForm::GtkOpen))
            m_state->keystrokeForm.emplace(*window, form);
        return Route::Keystroke;
    };
    switch (form) {
    case DialogForm::GtkSave: {
        // The name entry has the focus when the dialog opens: then it needs no search, which in
        // a GTK 4 dialog (an element a round trip) takes a good part of a second.
        if (readString(*focused, AXAttribute::Identifier) == QLatin1String("saveAsNameTextField")) {
            entry = focused;
            break;
        }
        entry = window ? nameEntry(*window) : std::nullopt;
        // KDE's Save dialog: its name box is not its location field; the keystroke opens the path
        // box of its own.
        if (!entry)
            return throughKeystroke();
        break;
    }
    case DialogForm::QtFileName: {
        // The name field has the focus when the dialog opens; looked for only when it lost it.
        if (readString(*focused, AXAttribute::Role) == AXRole::TextField
            && readString(*focused, AXAttribute::Title) == QLatin1String("File name:")) {
            entry = focused;
            break;
        }
        entry = window ? findElement(
                    *window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; },
                    120, 3)
                       : std::nullopt;
        break;
    }
    case DialogForm::GtkFolder:
    case DialogForm::GtkRecent: entry = window; break;
    case DialogForm::ChoosesFolder:
        debug(QStringLiteral("a dialog that chooses folders: left where it is"));
        return Route::Refused;
    case DialogForm::FolderBox: entry = window ? folderBox(*window) : std::nullopt; break;
    case DialogForm::GtkOpen: {
        // GTK 3's Open form, told for certain, is driven here; GTK 4's and the others through
        // their keystroke. GTK 4's is told by its path bar (known since its form was told): the
        // search for GTK 3's forms would read its whole tree, a round trip an element.
        if (!window || gtk4ChoosesFolder(*window).has_value()
            || (chooser ? *chooser : chooserForm(*window)) != FileDialogForms::GtkChooserForm::Open)
            return throughKeystroke();
        entry = window;
        break;
    }
    case DialogForm::Other: return throughKeystroke();
    }
    if (!entry)
        return Route::Refused;
    const std::optional<QString> target = existingFolderText(folder);
    if (!target) {
        debug(QStringLiteral("not driven: not an existing folder: ") + folder);
        return Route::Refused;
    }
    // Each form's entry lies in the focused element's window (or is that window).
    return drive(*entry, window.value_or(AXElement()), form, *target) ? Route::Driven : Route::Refused;
}

bool GoToFolderField::mayActivate(const AXElement &entry)
{
    if (!existingFolderText(readString(entry, AXAttribute::Value)))
        return false;
    // Told without the look for the parts of a chooser that is walked: Return is withheld there.
    // A dialog sent through its own keystroke for this navigation was told its form then: not
    // one of those (they are driven here, or left alone), and it keeps its form meanwhile.
    const std::optional<AXElement> window = m_state->windowOfElement(entry);
    const DialogForm form = !window                                          ? DialogForm::Other
        : m_state->keystrokeForm && m_state->keystrokeForm->first == *window ? m_state->keystrokeForm->second
                                                                             : formOfWindow(*window);
    return form != DialogForm::GtkFolder && form != DialogForm::ChoosesFolder && form != DialogForm::FolderBox
        && form != DialogForm::GtkRecent;
}

bool GoToFolderField::mayPressReturn(const AXElement &focused)
{
    // Return in a dialog's own field: only when it holds an existing folder.
    if (isTextRole(readString(focused, AXAttribute::Role)) && !mayActivate(focused)) {
        debug(QStringLiteral("Return withheld: the focused field does not hold an existing folder"));
        return false;
    }
    return true;
}

bool GoToFolderField::drive(const AXElement &entry, const AXElement &window, DialogForm form, const QString &folder)
{
    m_state->popupTimer.cancel();
    if (form == DialogForm::GtkFolder) {
        if (m_state->leftRecentWindow == window)
            return startWalk(window, folder, false, Scheduler::main().now() + walkTimeout);
        return startWalk(window, folder, false, std::nullopt, WalkKind::ReturnsWhenLost);
    }
    if (form == DialogForm::GtkRecent)
        return leaveRecent(window, folder);
    if (form == DialogForm::GtkOpen)
        return openLocation(window, folder);
    if (form == DialogForm::FolderBox)
        return writeFolderBox(entry, folder);
    const std::optional<QString> name = readString(entry, AXAttribute::Value);
    if (!name)
        return false; // the entry is gone or unreadable: nothing to keep, nowhere to write
    // Where the user left the caret or the selection in the name, to leave them there again.
    const AXResult<AXAttributeValue> selection = entry.copyAttributeValue(AXAttribute::SelectedTextRange);
    const KeptName kept{entry, window, *name, selection};
    if (form == DialogForm::QtFileName) {
        if (folder.contains(QLatin1Char('"')))
            return walkQtList(entry, window, folder, kept);
        // Its default button is pressed only while the field holds the folder as written.
        if (!writeText(entry, folder)) {
            debug(QStringLiteral("the name field did not take the folder as written: left where it is"));
            m_state->restoreName(kept, QDir::cleanPath(folder));
            return false;
        }
    } else if (entry.setAttributeValue(AXAttribute::Value, folder) != AXError::Success) {
        return false;
    }

    // Put the name back once the dialog shows the folder, or after a while in any case. A
    // default button not found or not pressable at once (GTK 4 tells its buttons late after a
    // change) is asked again for a moment before the dialog is given up on.
    std::shared_ptr<State> state = m_state;
    state->beginRestoring();
    const QString target = QDir::cleanPath(folder);
    const double activationDeadline = Scheduler::main().now() + activationTimeout;
    auto activated = std::make_shared<std::optional<double>>(); // when it was, the deadline to arrive
    std::weak_ptr<State> weak = state;
    auto restore = [weak, kept, target] {
        if (auto s = weak.lock())
            s->restoreName(kept, target);
    };
    auto step = [weak, entry, window, form, folder, target, activated, activationDeadline, restore] {
        auto s = weak.lock();
        if (!s || !s->restoring)
            return;
        const double now = Scheduler::main().now();
        if (!*activated) {
            const AXError result = activateNameEntry(entry, window, form, folder);
            if (result == AXError::Success) {
                *activated = now + restoreTimeout;
            } else {
                // Only a button missing or not pressable yet is asked again: after another
                // failure the press may have happened all the same.
                if (result != AXError::ActionUnsupported || now >= activationDeadline) {
                    debug(QStringLiteral("the dialog did not take the folder: %1").arg(axErrorCode(result)));
                    restore();
                }
                return;
            }
        }
        if (shownFolder(window) == target || now >= **activated)
            restore();
    };
    step();
    if (state->restoring)
        state->restoreTimer = Scheduler::main().every(restorePoll, step);
    return state->restoring || bool(*activated);
}

bool GoToFolderField::walkQtList(const AXElement &entry, const AXElement &window, const QString &folder,
                                 const KeptName &kept)
{
    // A Qt file dialog reads a name field that holds a double quote as a list of quoted names
    // ("a" "b"), and would answer with one of them: no text there names a folder whose path
    // holds one. The field takes the dialog as far as the last folder above the first such name;
    // from there each folder is the selected row of the dialog's file list, with the field
    // emptied, and the dialog's default button opens it (with a folder selected and nothing
    // typed, the dialog goes to that folder; with nothing selected it cannot be pressed). A walk
    // that cannot go on takes the dialog back through the field to where it was, when the field
    // can name that folder and the dialog is still where the walk sent it.
    const QString target = QDir::cleanPath(folder);
    QString reachable = target.left(target.indexOf(QLatin1Char('"')));
    reachable = reachable.left(std::max<qsizetype>(reachable.lastIndexOf(QLatin1Char('/')), 1));
    debug(QStringLiteral("a folder the name field cannot name: through the file list from ") + reachable);
    std::shared_ptr<State> state = m_state;
    state->beginRestoring();
    struct Progress
    {
        std::optional<QString> origin; // where the dialog was
        std::optional<QString> sentTo; // where the last press sends the dialog
        double deadline = 0;           // for the next step to come
        bool back = false;             // on its way back to `origin`
    };
    auto progress = std::make_shared<Progress>();
    progress->origin = shownFolder(window);
    progress->deadline = Scheduler::main().now() + walkTimeout;
    std::weak_ptr<State> weak = state;
    auto step = [weak, entry, window, target, reachable, kept, progress] {
        auto s = weak.lock();
        if (!s || !s->restoring)
            return;
        const double now = Scheduler::main().now();
        const std::optional<QString> shown = shownFolder(window);
        auto end = [&](const QString &why) {
            debug(why);
            s->restoreName(kept, target);
        };
        auto giveUp = [&](const QString &why) {
            debug(why);
            const std::optional<QString> origin = progress->origin;
            if (origin && shown && shown == progress->sentTo && *shown != *origin && !origin->contains(QLatin1Char('"'))
                && writeText(entry, origin->endsWith(QLatin1Char('/')) ? *origin : *origin + QLatin1Char('/'))
                && activateNameEntry(entry, window, DialogForm::QtFileName) == AXError::Success) {
                debug(QStringLiteral("the dialog goes back to ") + *origin);
                progress->back = true;
                progress->deadline = now + restoreTimeout;
                return;
            }
            s->restoreName(kept, target);
        };
        if (progress->back) {
            if (shown == progress->origin || now >= progress->deadline)
                s->restoreName(kept, target);
            return;
        }
        if (shown == target)
            return end(QStringLiteral("the dialog arrived at ") + target + QStringLiteral(" through its file list"));
        if (now >= progress->deadline)
            return giveUp(QStringLiteral("the dialog did not get to ") + target + QStringLiteral(": it shows ")
                          + shown.value_or(QStringLiteral("no folder")));
        if (!shown || (progress->sentTo && *shown != *progress->sentTo))
            return; // on its way
        if (!isSameOrInside(target, *shown) || shown->size() < reachable.size()) {
            if (progress->sentTo)
                return end(QStringLiteral("the dialog is no more on the way to ") + target);
            const QString text = reachable.endsWith(QLatin1Char('/')) ? reachable : reachable + QLatin1Char('/');
            if (!writeText(entry, text))
                return end(QStringLiteral("the name field did not take ") + text);
            const AXError pressed = activateNameEntry(entry, window, DialogForm::QtFileName);
            if (pressed == AXError::ActionUnsupported)
                return; // not pressable yet
            if (pressed != AXError::Success)
                return end(QStringLiteral("the dialog did not take the folder: %1").arg(axErrorCode(pressed)));
            progress->sentTo = reachable;
            progress->deadline = now + walkTimeout;
            return;
        }
        const QString name =
            target.mid(*shown == QLatin1String("/") ? 1 : shown->size() + 1).section(QLatin1Char('/'), 0, 0);
        if (!writeText(entry, QString()))
            return giveUp(QStringLiteral("the name field could not be emptied"));
        const std::optional<AXElement> list = qtFileList(window);
        std::optional<AXElement> row;
        if (list) {
            Listing listing(*list);
            row = findListedItem(listing, name, true);
        }
        if (!row)
            return; // not listed yet
        if (row->setAttributeValue(AXAttribute::Selected, true) != AXError::Success
            || row->copyAttributeValue(AXAttribute::Selected).value.toBool() != true)
            return; // asked again at the next look
        // Pressed only while the field is still empty: a name typed meanwhile would be the answer.
        if (const std::optional<QString> text = readString(entry, AXAttribute::Value); !text || !text->isEmpty())
            return end(QStringLiteral("the name field took a name meanwhile"));
        const std::optional<AXElement> button = readElement(window, AXAttribute::DefaultButton);
        if (!button || button->copyAttributeValue(AXAttribute::Enabled).value.toBool() != true)
            return;
        const AXError pressed = button->performAction(AXAction::Press);
        if (pressed != AXError::Success)
            return end(QStringLiteral("the dialog's default button did not take: %1").arg(axErrorCode(pressed)));
        progress->sentTo = QDir::cleanPath(*shown + QLatin1Char('/') + name);
        progress->deadline = now + walkTimeout;
        debug(QStringLiteral("the dialog opens ") + *progress->sentTo + QStringLiteral(" from its file list"));
    };
    step();
    if (state->restoring)
        state->restoreTimer = Scheduler::main().every(restorePoll, step);
    return true;
}

void GoToFolderField::State::guardName(const KeptName &kept, const QString &target)
{
    popupTimer.cancel();
    std::weak_ptr<State> weak = weak_from_this();
    struct Guard
    {
        KeptName kept;
        QString target;
        double until;  // the end, once the dialog shows the target
        double latest; // the end while it does not
        int keys = 2;  // keystrokes left to close a completion list
        int putBacks = 2;
        bool selectionDue = false; // a caret key moved the caret: the selection comes back
    };
    const double now = Scheduler::main().now();
    auto guard = std::make_shared<Guard>(Guard{kept, target, now + popupWatch, now + restoreTimeout});
    popupTimer = Scheduler::main().every(restorePoll, [weak, guard] {
        auto s = weak.lock();
        if (!s)
            return;
        const double now = Scheduler::main().now();
        const KeptName &kept = guard->kept;
        const std::optional<QString> shown = shownFolder(kept.window);
        const CompletionList list = completionListOf(*s->backend, kept.entry, kept.window);
        const bool listOpen = list != CompletionList::None;
        if (now >= (shown == guard->target ? guard->until : guard->latest)) {
            if (guard->selectionDue && !listOpen)
                kept.putSelectionBack();
            s->popupTimer.cancel();
            return;
        }
        const std::optional<QString> text = readString(kept.entry, AXAttribute::Value);
        if (text && *text != kept.name && guard->putBacks > 0 && chooserMadeText(*text, shown)) {
            --guard->putBacks;
            debug(QStringLiteral("the chooser emptied or completed the name that came back: put back again"));
            kept.putBack();
            guard->selectionDue = false;
            guard->until = std::max(guard->until, now + popupWatch);
            return;
        }
        if (guard->selectionDue) {
            if (!listOpen) {
                kept.putSelectionBack();
                guard->selectionDue = false;
            }
            return;
        }
        if (!listOpen || guard->keys < 1)
            return;
        // The keystroke goes to whatever has the focus: pressed only while the entry (or its
        // pop-up) has it.
        const std::optional<AXElement> focused =
            readElement(s->backend->systemWideElement(), AXAttribute::FocusedUIElement);
        if (focused && *focused != kept.entry && windowOf(*focused) == windowOf(kept.entry))
            return; // the user moved on inside the dialog
        if (focused && focused->pid().ok() && focused->pid().value != kept.entry.pid().value)
            return; // or to another application
        --guard->keys;
        if (list == CompletionList::OwnWindow) {
            debug(QStringLiteral("closing the pop-up the name entry left open"));
            s->keystrokes->post(Keystroke::Escape);
            return;
        }
        debug(QStringLiteral("closing the completion list inside the name entry"));
        if (s->keystrokes->post(Keystroke::CaretRight))
            guard->selectionDue = true;
    });
}

bool GoToFolderField::leaveRecent(const AXElement &window, const QString &folder, bool throughHome)
{
    // A GTK chooser in its Recent view keeps the path bar of the folder it showed last in its
    // tree, out of sight: a button of it takes the chooser out of Recent to that folder, which
    // it lists. From there it is walked, which never answers it, in whatever form it is.
    std::shared_ptr<State> state = m_state;
    state->stopWalk();
    state->leftRecentWindow = window;
    if (throughHome && leaveRecentForHome(window, folder))
        return true;
    if (startWalk(window, folder, true, Scheduler::main().now() + walkTimeout))
        return true;
    // Without one, its keystroke answers with a location entry that goes nowhere (the folder
    // form) or that a Return may take as the answer; the keystroke again closes the entry and
    // leaves the chooser in a folder with its path bar (the root, when it was given none),
    // still listing nothing until that folder's button is pressed.
    if (!m_keystrokes.post(Keystroke::GoToFolder)) {
        state->leftRecentWindow.reset();
        return false;
    }
    const double deadline = Scheduler::main().now() + walkTimeout;
    auto entryOpened = std::make_shared<bool>(false);
    std::weak_ptr<State> weak = state;
    Keystrokes *keystrokes = &m_keystrokes;
    AccessibilityBackend *backend = &m_backend;
    const QString target = QDir::cleanPath(folder);
    state->walkTimer =
        Scheduler::main().every(walkPoll, [this, weak, window, target, deadline, entryOpened, keystrokes, backend] {
            auto s = State::walking(weak, window);
            if (!s)
                return;
            if (Scheduler::main().now() >= deadline) {
                debug(QStringLiteral("the chooser did not leave its Recent view in time"));
                // The timer that holds this closure ends here.
                const QString to = target;
                const AXElement chooser = window;
                s->walkTimer.cancel();
                if (*entryOpened)
                    s->returnToRecent(chooser, to);
                return;
            }
            if (!*entryOpened) {
                const std::optional<AXElement> focused =
                    readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
                if (!focused || !isTextRole(readString(*focused, AXAttribute::Role)) || windowOf(*focused) != window)
                    return;
                *entryOpened = true;
                debug(QStringLiteral("the chooser's location entry opened"));
                keystrokes->post(Keystroke::GoToFolder);
                return;
            }
            const std::optional<QString> shown = shownFolder(window);
            if (!shown)
                return;
            debug(QStringLiteral("the chooser left Recent for ") + *shown);
            const QString to = target; // the timer that holds this closure ends here
            s->walkTimer.cancel();
            // It shows the folder's path bar but still lists Recent (empty): its button makes it
            // list the folder.
            if (!startWalk(window, to, true, Scheduler::main().now() + walkTimeout)) {
                debug(QStringLiteral("the chooser left Recent but cannot be walked to ") + to);
                s->returnToRecent(window, to);
            }
        });
    return true;
}

bool GoToFolderField::leaveRecentForHome(const AXElement &window, const QString &folder)
{
    // The chooser's own key binding takes it out of Recent straight to the home folder, which
    // it lists: a folder below it is walked to from there rather than down from the root, past
    // folders that may list hundreds of entries (/home, or a home under /tmp).
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString target = QDir::cleanPath(folder);
    if (home == QLatin1String("/") || !QDir::isAbsolutePath(home) || !isSameOrInside(target, home))
        return false;
    // What Recent lists, never to be read as the home folder's listing while that comes.
    const std::optional<AXElement> list = m_state->listOf(window);
    const std::optional<ListingMark> recentListing = list ? std::optional(markOf(*list)) : std::nullopt;
    if (!m_keystrokes.post(Keystroke::ShowHome))
        return false;
    debug(QStringLiteral("the chooser leaves Recent for the home folder ") + home);
    const double deadline = Scheduler::main().now() + homeTimeout;
    std::weak_ptr<State> weak = m_state;
    m_state->walkTimer = Scheduler::main().every(walkPoll, [this, weak, window, target, deadline, recentListing] {
        auto s = State::walking(weak, window);
        if (!s)
            return;
        const std::optional<QString> shown = shownFolder(window);
        if (!shown && Scheduler::main().now() < deadline)
            return;
        // The timer that holds this closure ends here.
        const QString to = target;
        const AXElement chooser = window;
        const std::optional<ListingMark> listing = recentListing;
        s->walkTimer.cancel();
        const double until = Scheduler::main().now() + walkTimeout;
        if (!shown) {
            debug(QStringLiteral("the chooser did not leave Recent for its home folder"));
            if (!leaveRecent(chooser, to, false))
                s->leftRecentWindow.reset();
            return;
        }
        debug(QStringLiteral("the chooser left Recent for ") + *shown);
        // Its home folder, or one off the way (its process has another home): walked from there,
        // or through its path bar; should that not get there, it goes back to Recent.
        const bool onTheWay = isSameOrInside(to, *shown);
        if (startWalk(chooser, to, false, until, WalkKind::Plain, onTheWay ? listing : std::nullopt))
            return;
        debug(QStringLiteral("the chooser left Recent but cannot be walked to ") + to);
        if (s->leftRecentWindow == chooser)
            s->leftRecentWindow.reset();
        s->keystrokes->post(Keystroke::ShowRecent);
    });
    return true;
}

bool GoToFolderField::openLocation(const AXElement &window, const QString &folder)
{
    // GTK 3's Open form goes to the folder written into its location field when the field is
    // activated. It is activated through its own action, never Return: an action is done when
    // the call returns, so it is repeated only once the chooser was seen to ignore it (its
    // default button cannot be pressed while it lists nothing), each time right after the
    // folder was written again. A Return still on its way when the chooser has gone there
    // would reach the emptied field and open the first row of the folder instead.
    std::shared_ptr<State> state = m_state;
    state->stopWalk();
    const std::optional<AXElement> focused = readElement(m_backend.systemWideElement(), AXAttribute::FocusedUIElement);
    // The field may be open already (the user opened it); the keystroke would close it.
    const bool fieldOpen =
        focused && isTextRole(readString(*focused, AXAttribute::Role)) && windowOf(*focused) == window;
    if (!fieldOpen && !m_keystrokes.post(Keystroke::GoToFolder))
        return false;
    const QString target = QDir::cleanPath(folder);
    const double deadline = Scheduler::main().now() + walkTimeout;
    struct Progress
    {
        std::optional<AXElement> field;
        std::optional<AXElement> defaultButton;
        int activations = 0;
        double nextActivation = 0;
        // The field found open went before it was written: the keystroke opens it again, once.
        bool reopen = false;
        bool keystrokePosted = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->keystrokePosted = !fieldOpen;
    if (fieldOpen)
        progress->field = focused;
    // In Recent, the keystroke takes the chooser out of it, to browse the folder it showed last;
    // it goes back there when the folder is not taken.
    const bool fromRecent = !fieldOpen && !shownFolder(window);
    std::weak_ptr<State> weak = state;
    AccessibilityBackend *backend = &m_backend;
    Keystrokes *keystrokes = &m_keystrokes;
    state->walkTimer = Scheduler::main().every(
        walkPoll, [weak, window, folder, target, deadline, progress, backend, keystrokes, fromRecent] {
            auto s = State::walking(weak, window);
            if (!s)
                return;
            const double now = Scheduler::main().now();
            // The timer that holds this closure ends here.
            auto end = [&s, chooser = window, fromRecent](const QString &why, bool arrived = false) {
                debug(why);
                s->walkTimer.cancel();
                if (fromRecent && !arrived)
                    s->backToRecent(chooser);
            };
            if (!progress->field) {
                const std::optional<AXElement> focused =
                    readElement(backend->systemWideElement(), AXAttribute::FocusedUIElement);
                if (focused && isTextRole(readString(*focused, AXAttribute::Role)) && windowOf(*focused) == window)
                    progress->field = focused;
                else if (std::exchange(progress->reopen, false)
                         && (std::exchange(progress->keystrokePosted, true)
                             || !keystrokes->post(Keystroke::GoToFolder)))
                    end(QStringLiteral("the chooser's location field is gone"));
                else if (now >= deadline)
                    end(QStringLiteral("the chooser's location field did not open"));
                return;
            }
            const std::optional<QString> text = readString(*progress->field, AXAttribute::Value);
            // A chooser that just went to a folder through its field may take that field down a
            // moment later, also after a navigation found it open: it is looked for again.
            if (!text && progress->activations == 0
                && progress->field->copyAttributeValue(AXAttribute::Role).error == AXError::InvalidUIElement) {
                debug(QStringLiteral("the chooser's location field went: it is opened again"));
                progress->field.reset();
                progress->reopen = true;
                return;
            }
            if (progress->activations > 0 && text != folder) {
                // The chooser took the folder: it empties its field as it goes there.
                end(QStringLiteral("the chooser went to ") + target + QStringLiteral(" through its location field"),
                    true);
                return;
            }
            if (now < progress->nextActivation)
                return;
            if (progress->activations >= locationActivations || now >= deadline) {
                end(QStringLiteral("the chooser's location field did not take the folder"));
                return;
            }
            // Written again before each activation (when something changed it): the field never
            // goes with anything else. A chooser still on its way to the folder of a click before
            // empties its field after the write: written again at the next look, until time is up.
            if (text != folder) {
                const AXError written = progress->field->setAttributeValue(AXAttribute::Value, folder);
                if (written == AXError::InvalidUIElement) {
                    // The field open at the click was the one of the click before, which the
                    // chooser closed as it got there: the keystroke opens it anew.
                    progress->field.reset();
                    if (std::exchange(progress->keystrokePosted, true) || !keystrokes->post(Keystroke::GoToFolder))
                        end(QStringLiteral("the chooser's location field is gone"));
                    else
                        debug(QStringLiteral("the chooser's location field is gone: opened anew"));
                    return;
                }
                if (readString(*progress->field, AXAttribute::Value) != folder) {
                    debug(QStringLiteral("the chooser's location field did not take the text: written again"));
                    return;
                }
            }
            // The chooser ignores its field while its default button cannot be pressed (it lists
            // nothing yet, as out of Recent until the folder was written): activated once it can.
            if (!progress->defaultButton)
                progress->defaultButton = readElement(window, AXAttribute::DefaultButton);
            if (progress->defaultButton) {
                const AXResult<AXAttributeValue> enabled =
                    progress->defaultButton->copyAttributeValue(AXAttribute::Enabled);
                if (enabled.ok() && enabled.value.toBool() == false)
                    return;
            }
            const AXError activated = progress->field->performAction(AXAction::Confirm);
            ++progress->activations;
            progress->nextActivation = now + locationRetry;
            if (activated != AXError::Success)
                end(QStringLiteral("the chooser's location field cannot be activated: %1").arg(axErrorCode(activated)));
        });
    return true;
}

bool GoToFolderField::startWalk(const AXElement &window, const QString &folder, bool reload,
                                std::optional<double> leftRecentUntil, WalkKind kind,
                                const std::optional<ListingMark> &listedBefore)
{
    // Where the chooser goes back to when the walk does not arrive: the folder it showed before
    // the click, or before the click whose walk this one cut short.
    std::optional<QString> origin;
    if (kind == WalkKind::ReturnsWhenLost) {
        const std::optional<std::pair<AXElement, QString>> cutShort = std::exchange(m_state->cutShortOrigin, {});
        origin = cutShort && cutShort->first == window ? std::optional<QString>(cutShort->second) : shownFolder(window);
    }
    const QString target = QDir::cleanPath(folder);
    std::optional<AXElement> bar = m_state->pathBarOf(window);
    QList<PathBarButton> buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
    if (bar && buttons.isEmpty()) {
        // The bar found before lost its buttons: looked for anew.
        m_state->chooserParts[window].bar.reset();
        bar = m_state->pathBarOf(window);
        buttons = bar ? pathBarButtons(*bar) : QList<PathBarButton>();
    }
    if (!bar) {
        debug(QStringLiteral("the folder chooser shows no path bar"));
        return false;
    }
    // The deepest button on the way to the folder (the root is on every way) takes the chooser
    // there; the folders below it are opened from the list.
    if (debugLogEnabled()) {
        QStringList folders;
        for (const PathBarButton &button : buttons)
            folders.append(button.checked ? QLatin1Char('[') + button.folder + QLatin1Char(']') : button.folder);
        debug(QStringLiteral("the path bar holds ") + folders.join(QStringLiteral(", ")));
    }
    std::optional<PathBarButton> start;
    std::optional<QString> thenPress;
    for (const PathBarButton &button : buttons) {
        // Out of Recent, a chooser does not list the folder it shows when that folder's own
        // button is pressed: the one above it is pressed instead, then that folder's own.
        if (reload && button.checked && start) {
            if (isSameOrInside(target, button.folder))
                thenPress = button.folder;
            continue;
        }
        if (isSameOrInside(target, button.folder)) {
            start = button;
            thenPress.reset(); // a folder of the bar below it: pressed, it is listed
        }
    }
    // Up to the root rather than to the folder above: the root lists a few folders, the folder
    // above may list thousands (/tmp, a home), and the bar keeps the buttons below on the way up.
    if (thenPress && !buttons.isEmpty() && !buttons.first().checked)
        start = buttons.first();
    if (!start)
        return false;
    std::optional<AXElement> list;
    std::optional<ListingMark> listedAway = listedBefore;
    if (!start->checked || reload) {
        list = m_state->listOf(window);
        if (list)
            listedAway = markOf(*list);
        const AXError pressed = start->button.performAction(AXAction::Press);
        if (pressed != AXError::Success) {
            debug(QStringLiteral("the path bar's button did not take: %1").arg(axErrorCode(pressed)));
            return false;
        }
        debug(QStringLiteral("the folder chooser's path bar goes to ") + start->folder);
    }
    std::shared_ptr<State> state = m_state;
    state->stopWalk();
    state->walk = State::Walk{window,
                              list,
                              listedAway,
                              target,
                              start->folder,
                              target.mid(start->folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts),
                              leftRecentUntil.value_or(Scheduler::main().now() + walkTimeout),
                              0,
                              Scheduler::main().now(),
                              leftRecentUntil.has_value(),
                              origin,
                              thenPress,
                              kind == WalkKind::Back,
                              false,
                              bar};
    // Already in the folder above the next one: no need to wait for the first look.
    if (start->checked && !reload && !state->walkStep()) {
        state->endWalk();
        return true;
    }
    std::weak_ptr<State> weak = state;
    state->walkTimer = Scheduler::main().every(walkPoll, [weak] {
        if (auto s = weak.lock(); s && !s->walkStep())
            s->endWalk();
    });
    state->watchWalk();
    return true;
}
