#include "AtspiFileDialogs.h"

#include "AtspiBackend.h"
#include "DebugLog.h"
#include "Gtk4ChooserLayout.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QUrl>

namespace AtspiFileDialogs {

namespace {

AtspiRole roleOf(AtspiAccessible *acc)
{
    GErrorBox error;
    const AtspiRole role = atspi_accessible_get_role(acc, error.out());
    return error ? ATSPI_ROLE_INVALID : role;
}

QString nameOf(AtspiAccessible *acc)
{
    GErrorBox error;
    return takeString(atspi_accessible_get_name(acc, error.out()));
}

int childCount(AtspiAccessible *acc)
{
    GErrorBox error;
    const gint count = atspi_accessible_get_child_count(acc, error.out());
    return error ? 0 : int(count);
}

AccPtr childAt(AtspiAccessible *acc, int index)
{
    GErrorBox error;
    return adopt(atspi_accessible_get_child_at_index(acc, index, error.out()));
}

// At most `limit` children, the first ones: a list of thousands of rows is never read whole.
QList<AccPtr> childrenOf(AtspiAccessible *acc, int limit = 64)
{
    QList<AccPtr> list;
    const int count = std::min(childCount(acc), limit);
    for (int i = 0; i < count; ++i) {
        if (AccPtr child = childAt(acc, i))
            list.append(child);
    }
    return list;
}

bool isDefunct(AtspiAccessible *acc)
{
    GErrorBox error;
    atspi_accessible_get_role(acc, error.out());
    return error || hasState(acc, ATSPI_STATE_DEFUNCT);
}

// --- GTK 4 ------------------------------------------------------------------------------------

// The live tree of a GTK 4 dialog, for Gtk4ChooserLayout: each read one request.
struct LiveTree
{
    using Node = AccPtr;
    int reads = 0;

    AtspiRole role(const AccPtr &node)
    {
        ++reads;
        return roleOf(node.get());
    }
    QString name(const AccPtr &node)
    {
        ++reads;
        return nameOf(node.get());
    }
    int childCount(const AccPtr &node)
    {
        ++reads;
        return AtspiFileDialogs::childCount(node.get());
    }
    AccPtr childAt(const AccPtr &node, int index)
    {
        ++reads;
        return AtspiFileDialogs::childAt(node.get(), index);
    }
    bool pressed(const AccPtr &node)
    {
        ++reads;
        return hasState(node.get(), ATSPI_STATE_PRESSED);
    }
    static bool same(const AccPtr &a, const AccPtr &b)
    {
        return a && b && qstrcmp(ATSPI_OBJECT(a.get())->path, ATSPI_OBJECT(b.get())->path) == 0;
    }
};

std::optional<Shape> recogniseGtk4(const AccPtr &window)
{
    QElapsedTimer clock;
    clock.start();
    LiveTree tree;
    const std::optional<Gtk4ChooserLayout::ChooserParts<LiveTree>> parts = Gtk4ChooserLayout::recognise(tree, window);
    TN_DEBUG(QStringLiteral("[AtspiFileDialogs] GTK 4 window %1: %2 reads, %3 ms")
                 .arg(parts ? (parts->pathBar ? QStringLiteral("recognised") : QStringLiteral("without a path bar yet"))
                            : QStringLiteral("not a file chooser"))
                 .arg(tree.reads)
                 .arg(double(clock.nsecsElapsed()) / 1e6, 0, 'f', 1));
    if (!parts)
        return std::nullopt;
    Shape shape;
    shape.toolkit = Toolkit::Gtk4;
    shape.save = parts->save;
    shape.folderSource = parts->pathBar;
    shape.cancelButton = parts->cancelButton;
    shape.defaultButton = parts->acceptButton;
    return shape;
}

std::optional<QString> gtk4Folder(const AccPtr &pathBar, Shape::ShownButton &shown)
{
    // GTK 4 answers each request with a round trip and keeps no cache on our side: reading
    // every button costs five requests each. A button that is gone reads as not pressed.
    if (shown.button) {
        const StateSet states(shown.button.get());
        if (states.has(ATSPI_STATE_PRESSED) && !states.has(ATSPI_STATE_DEFUNCT))
            return shown.folder;
        shown = {};
    }
    LiveTree tree;
    const auto found = Gtk4ChooserLayout::pathBarFolder(tree, pathBar);
    if (!found)
        return std::nullopt;
    shown = {found->second, found->first};
    return found->first;
}

// --- KDE and Qt -------------------------------------------------------------------------------

// The tree of a Qt window as the recognition reads it: each element's role, name and children
// asked once, each child only when the walk gets to it. Qt answers every request with a round
// trip through its event loop, and KDE's dialog keeps its path box five levels down: the walk,
// the look at the box's bar and the one at the button box share what was read.
class QtTree
{
public:
    int reads = 0;

    AtspiRole role(const AccPtr &node)
    {
        Known &known = m_known[keyOf(node)];
        if (!known.role) {
            ++reads;
            known.role = roleOf(node.get());
        }
        return *known.role;
    }
    QString name(const AccPtr &node)
    {
        ++reads;
        return nameOf(node.get());
    }
    bool has(const AccPtr &node, AtspiStateType state)
    {
        ++reads;
        return hasState(node.get(), state);
    }
    // How many of the first `limit` children there are.
    int childCount(const AccPtr &node, int limit = 64)
    {
        Known &known = m_known[keyOf(node)];
        if (known.childCount < 0) {
            ++reads;
            known.childCount = AtspiFileDialogs::childCount(node.get());
        }
        return std::min(known.childCount, limit);
    }
    AccPtr childAt(const AccPtr &node, int index)
    {
        Known &known = m_known[keyOf(node)];
        if (index < 0 || index >= std::max(known.childCount, 0))
            return {};
        if (known.children.size() <= index)
            known.children.resize(index + 1);
        if (!known.children.at(index)) {
            ++reads;
            known.children[index] = AtspiFileDialogs::childAt(node.get(), index);
        }
        return known.children.at(index);
    }

private:
    struct Known
    {
        std::optional<AtspiRole> role;
        int childCount = -1;
        QList<AccPtr> children; // null where not read yet
    };
    static QByteArray keyOf(const AccPtr &node) { return QByteArray(ATSPI_OBJECT(node.get())->path); }
    QHash<QByteArray, Known> m_known;
};

std::optional<Shape> recogniseQtShape(QtTree &tree, const AccPtr &window)
{
    const QString home = QDir::homePath();
    // Qt's plain dialog has its "Look in:" box among the window's children; KDE's keeps its
    // path box in the breadcrumb bar, five levels down, next to the "Edit mode" check box.
    // Breadth first, so that the shallowest box is the one found; a child is read when the
    // walk gets to it.
    struct Step
    {
        AccPtr parent; // null for the window
        int index = 0;
        int depth = 0;
    };
    int depthFound = 0;
    AccPtr combo;
    AccPtr comboParent;
    {
        QList<Step> queue{{{}, 0, 0}};
        int budget = 80;
        for (qsizetype next = 0; next < queue.size() && budget > 0 && !combo; ++next, --budget) {
            const Step step = queue.at(next);
            const AccPtr acc = step.parent ? tree.childAt(step.parent, step.index) : window;
            if (!acc) {
                ++budget; // a child that could not be read takes no turn
                continue;
            }
            const AtspiRole role = tree.role(acc);
            if (step.depth > 0 && role == ATSPI_ROLE_COMBO_BOX) {
                if (AtspiBackend::localPathFromText(tree.name(acc), home)) {
                    combo = acc;
                    comboParent = step.parent;
                    depthFound = step.depth;
                }
                continue;
            }
            if (step.depth >= 5 || (step.depth > 0 && holdsNoDialogParts(role)))
                continue;
            const int count = tree.childCount(acc);
            for (int i = 0; i < count; ++i)
                queue.append({acc, i, step.depth + 1});
        }
    }
    if (!combo)
        return std::nullopt;
    // The window's children, as far as they are there.
    QList<AccPtr> top;
    for (int i = 0; i < tree.childCount(window); ++i) {
        if (AccPtr child = tree.childAt(window, i))
            top.append(child);
    }

    Shape shape;
    shape.folderSource = combo;
    if (depthFound == 1) {
        // The plain dialog: its files in a split pane beside the box.
        bool split = false;
        for (const AccPtr &child : top)
            split = split || tree.role(child) == ATSPI_ROLE_SPLIT_PANE;
        if (!split)
            return std::nullopt;
        shape.toolkit = Toolkit::Qt;
    } else {
        // KDE's file dialog: the box sits in the breadcrumb bar beside its "Edit mode" toggle.
        // KDE's folder chooser: the box names the folder chosen in the tree above it.
        bool editToggle = false;
        bool folderTree = false;
        for (int i = 0; i < tree.childCount(comboParent) && !editToggle; ++i) {
            const AccPtr child = tree.childAt(comboParent, i);
            if (!child)
                continue;
            const AtspiRole role = tree.role(child);
            editToggle = role == ATSPI_ROLE_CHECK_BOX;
            folderTree = folderTree || role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_TREE_TABLE;
        }
        if (!editToggle && !folderTree)
            return std::nullopt;
        shape.toolkit = Toolkit::Kde;
        for (int i = 0; i < tree.childCount(combo, 4) && !shape.pathBoxEditor; ++i) {
            const AccPtr child = tree.childAt(combo, i);
            if (child && (tree.role(child) == ATSPI_ROLE_TEXT || tree.role(child) == ATSPI_ROLE_ENTRY))
                shape.pathBoxEditor = child;
        }
        // Beside the name and filter boxes, the Save form shows its "select the extension"
        // check box; the Open form keeps it hidden.
        if (editToggle && !top.isEmpty()) {
            const AccPtr &row = top.first();
            for (int i = 0; i < tree.childCount(row, 16); ++i) {
                const AccPtr child = tree.childAt(row, i);
                if (child && tree.role(child) == ATSPI_ROLE_CHECK_BOX && tree.has(child, ATSPI_STATE_SHOWING))
                    shape.save = true;
            }
        }
    }

    // The button box is one of the window's children; the accept button is its default one,
    // Cancel the last of the others (a folder chooser's "New Folder..." comes first).
    for (qsizetype i = top.size() - 1; i >= 0 && !shape.defaultButton; --i) {
        const AtspiRole role = tree.role(top.at(i));
        if (role != ATSPI_ROLE_PANEL && role != ATSPI_ROLE_FILLER)
            continue;
        AccPtr other;
        for (int b = 0; b < tree.childCount(top.at(i), 8); ++b) {
            const AccPtr button = tree.childAt(top.at(i), b);
            if (!button || tree.role(button) != ATSPI_ROLE_PUSH_BUTTON)
                continue;
            if (!shape.defaultButton && tree.has(button, ATSPI_STATE_IS_DEFAULT))
                shape.defaultButton = button;
            else
                other = button;
        }
        if (shape.defaultButton)
            shape.cancelButton = other;
    }
    return shape;
}

std::optional<Shape> recogniseQt(const AccPtr &window)
{
    QElapsedTimer clock;
    clock.start();
    QtTree tree;
    std::optional<Shape> shape = recogniseQtShape(tree, window);
    TN_DEBUG(QStringLiteral("[AtspiFileDialogs] Qt window %1: %2 reads, %3 ms")
                 .arg(!shape                               ? QStringLiteral("not a file dialog")
                          : shape->toolkit == Toolkit::Kde ? QStringLiteral("recognised as KDE's")
                                                           : QStringLiteral("recognised as Qt's"))
                 .arg(tree.reads)
                 .arg(double(clock.nsecsElapsed()) / 1e6, 0, 'f', 1));
    return shape;
}

// The folder KDE's dialog shows, from its path box (see AtspiBackend::KdePathBox). The box's
// focus and its list of visited folders are read only when its name is another folder than the
// one last confirmed. A folder the dialog went to is among the visited ones, not always the
// first (going back selects the one that is there).
std::optional<QString> kdeFolder(const AccPtr &combo, AtspiBackend::KdePathBox &box)
{
    const QString home = QDir::homePath();
    const auto boxFocused = [&] {
        // A read cut short tells nothing: the box may be being typed in.
        return hasState(combo.get(), ATSPI_STATE_FOCUSED) || AtspiBackend::readsCutShort();
    };
    const auto listHolds = [&](const QString &path) {
        AccPtr list;
        for (const AccPtr &child : childrenOf(combo.get(), 4)) {
            if (roleOf(child.get()) == ATSPI_ROLE_LIST) {
                list = child;
                break;
            }
        }
        const int count = list ? childCount(list.get()) : 0;
        bool held = count == 0;
        for (int i = 0; i < std::min(count, 64) && !held; ++i) {
            const AccPtr item = childAt(list.get(), i);
            held = item && AtspiBackend::localPathFromText(nameOf(item.get()), home) == path;
        }
        // A list read cut short reads as empty: the name is not confirmed by it.
        return held && !AtspiBackend::readsCutShort();
    };
    const std::optional<QString> named = AtspiBackend::localPathFromText(nameOf(combo.get()), home);
    return box.shownFolder(named, boxFocused, [&] { return listHolds(*named); });
}

} // namespace

std::optional<Shape> recognise(AtspiAccessible *window, AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_FILLER: break;
    default: return std::nullopt;
    }
    g_object_ref(window);
    const AccPtr acc = adopt(window);
    const QString toolkitName = toolkitNameOf(acc.get());
    if (toolkitName == QLatin1String("GTK")) // GTK 3 calls itself "gtk"
        return recogniseGtk4(acc);
    if (toolkitName == QLatin1String("Qt"))
        return recogniseQt(acc);
    return std::nullopt;
}

bool isGtk4(AtspiAccessible *acc) { return toolkitNameOf(acc) == QLatin1String("GTK"); }

bool isGtk4NameEntry(AtspiAccessible *text)
{
    // entry → row → box → box → GtkFileChooserWidget
    g_object_ref(text);
    AccPtr current = adopt(text);
    for (int level = 0; level < 4; ++level) {
        current = adopt(atspi_accessible_get_parent(current.get(), nullptr));
        if (!current)
            return false;
        const AtspiRole role = roleOf(current.get());
        if (role == ATSPI_ROLE_FILLER)
            return nameOf(current.get()) == Gtk4ChooserLayout::kChooserWidget && isGtk4(current.get());
        if (role != ATSPI_ROLE_PANEL)
            return false;
    }
    return false;
}

AccPtr focusedEntryOf(AtspiAccessible *comboBox)
{
    for (const AccPtr &child : childrenOf(comboBox, 4)) {
        const AtspiRole role = roleOf(child.get());
        if ((role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY) && hasState(child.get(), ATSPI_STATE_FOCUSED)
            && hasState(child.get(), ATSPI_STATE_EDITABLE))
            return child;
    }
    return {};
}

bool isStillValid(const Shape &shape) { return shape.folderSource && !isDefunct(shape.folderSource.get()); }

std::optional<QString> shownFolder(const Shape &shape)
{
    if (!shape.folderSource)
        return std::nullopt;
    if (shape.toolkit == Toolkit::Gtk4)
        return gtk4Folder(shape.folderSource, *shape.shownButton);
    if (shape.toolkit == Toolkit::Kde)
        return kdeFolder(shape.folderSource, *shape.pathBox);
    return AtspiBackend::localPathFromText(nameOf(shape.folderSource.get()), QDir::homePath());
}

} // namespace AtspiFileDialogs

std::optional<QString> AtspiBackend::pathFromRootFirstPathBar(const QStringList &labels, int pressedIndex)
{
    if (pressedIndex < 0 || pressedIndex >= labels.size() || !labels.first().isEmpty())
        return std::nullopt;
    QStringList components;
    for (qsizetype i = 1; i <= pressedIndex; ++i) {
        const QString &name = labels.at(i);
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String(".."))
            return std::nullopt;
        components.append(name);
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

std::optional<QString> AtspiBackend::localPathFromText(const QString &text, const QString &home)
{
    QString path = text;
    if (path.startsWith(QLatin1String("file:"))) {
        const QUrl url(path);
        if (!url.isValid() || !url.isLocalFile())
            return std::nullopt;
        path = url.toLocalFile();
    } else if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        if (home.isEmpty())
            return std::nullopt;
        path = home + path.mid(1);
    }
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // A folder named ".." would climb out of what the text names.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QLatin1String("..")) || parts.contains(QLatin1String(".")))
        return std::nullopt;
    return QDir::cleanPath(path);
}
