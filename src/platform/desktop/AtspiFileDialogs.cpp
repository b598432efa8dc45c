#include "AtspiFileDialogs.h"

#include "AtspiBackend.h"

#include <QDir>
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

// Breadth first, at most `budget` elements and `maxDepth` levels below `root` (which is not
// matched): the first element that `match` accepts. `descend` keeps the walk out of subtrees
// that never hold what is looked for (file lists of thousands of cells, menus, sidebars).
template<typename Match, typename Descend>
AccPtr findFirst(const AccPtr &root, int budget, int maxDepth, Match match, Descend descend)
{
    QList<std::pair<AccPtr, int>> queue{{root, 0}};
    for (qsizetype next = 0; next < queue.size() && budget > 0; ++next, --budget) {
        const auto [acc, depth] = queue.at(next);
        const AtspiRole role = roleOf(acc.get());
        if (depth > 0 && match(acc.get(), role))
            return acc;
        if (depth >= maxDepth || (depth > 0 && !descend(acc.get(), role)))
            continue;
        for (const AccPtr &child : childrenOf(acc.get()))
            queue.append({child, depth + 1});
    }
    return {};
}

bool holdsNoDialogParts(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TOOL_BAR:
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SCROLL_BAR:
    case ATSPI_ROLE_PROGRESS_BAR: return true;
    default: return false;
    }
}

// The application answers for its toolkit; its windows may not.
QString toolkitOf(AtspiAccessible *acc)
{
    GErrorBox error;
    const AccPtr application = adopt(atspi_accessible_get_application(acc, error.out()));
    gchar *toolkit = application ? atspi_accessible_get_toolkit_name(application.get(), error.out()) : nullptr;
    const QString name = toolkit ? QString::fromUtf8(toolkit) : QString();
    g_free(toolkit);
    return name;
}

// --- GTK 4 ------------------------------------------------------------------------------------

// GTK 4 names the accessible of a widget without a label after its class.
const QString kChooserWidget = QStringLiteral("GtkFileChooserWidget");
const QString kPathBar = QStringLiteral("GtkPathBar");
const QString kPlacesSidebar = QStringLiteral("GtkPlacesSidebar");

std::optional<Shape> recogniseGtk4(const AccPtr &window)
{
    // window → content box → chooser box → GtkFileChooserWidget; the chooser sits in the first
    // child, the buttons (action area or header bar) in the others.
    const AccPtr chooser = findFirst(
        window, 12, 3,
        [](AtspiAccessible *acc, AtspiRole role) { return role == ATSPI_ROLE_FILLER && nameOf(acc) == kChooserWidget; },
        [](AtspiAccessible *, AtspiRole role) { return role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_FILLER; });
    if (!chooser)
        return std::nullopt;
    Shape shape;
    shape.toolkit = Toolkit::Gtk4;

    // The chooser's box holds the Name row above the browser in the Save form only.
    if (const AccPtr box = childAt(chooser.get(), 0); box && childCount(box.get()) >= 2) {
        if (const AccPtr row = childAt(box.get(), 0)) {
            shape.save = bool(findFirst(
                row, 8, 2, [](AtspiAccessible *, AtspiRole role) { return role == ATSPI_ROLE_TEXT; },
                [](AtspiAccessible *, AtspiRole role) { return role == ATSPI_ROLE_PANEL; }));
        }
    }

    shape.folderSource = findFirst(
        chooser, 80, 10,
        [](AtspiAccessible *acc, AtspiRole role) { return role == ATSPI_ROLE_FILLER && nameOf(acc) == kPathBar; },
        [](AtspiAccessible *acc, AtspiRole role) {
            return !holdsNoDialogParts(role) && role != ATSPI_ROLE_SCROLL_PANE
                && !(role == ATSPI_ROLE_FILLER && nameOf(acc) == kPlacesSidebar);
        });

    // The buttons: GTK 4 marks none as default; the accept button is the last one, Cancel the
    // first, in an action area and in a header bar alike.
    QList<AccPtr> buttons;
    QList<std::pair<AccPtr, int>> queue{{window, 0}};
    const QString chooserPath = QString::fromUtf8(ATSPI_OBJECT(chooser.get())->path);
    for (qsizetype next = 0; next < queue.size() && next < 40; ++next) {
        const auto [acc, depth] = queue.at(next);
        if (QString::fromUtf8(ATSPI_OBJECT(acc.get())->path) == chooserPath)
            continue;
        const AtspiRole role = roleOf(acc.get());
        if (role == ATSPI_ROLE_PUSH_BUTTON) {
            buttons.append(acc);
            continue;
        }
        if (depth < 4 && (role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_FILLER || acc == window)) {
            for (const AccPtr &child : childrenOf(acc.get(), 16))
                queue.append({child, depth + 1});
        }
    }
    if (buttons.size() >= 2) {
        shape.cancelButton = buttons.first();
        shape.defaultButton = buttons.last();
    }
    return shape;
}

// The folder name a GTK 4 path-bar button shows: its label, which the home and desktop
// folders' buttons hold in a box beside their icon. Empty for the root's icon-only button.
std::optional<QString> gtk4ButtonLabel(const AccPtr &content)
{
    const AtspiRole role = roleOf(content.get());
    if (role == ATSPI_ROLE_LABEL)
        return nameOf(content.get());
    if (role != ATSPI_ROLE_PANEL && role != ATSPI_ROLE_FILLER)
        return QString();
    std::optional<QString> label;
    for (const AccPtr &part : childrenOf(content.get(), 4)) {
        if (roleOf(part.get()) != ATSPI_ROLE_LABEL)
            continue;
        if (label)
            return std::nullopt; // two labels: no single folder name
        label = nameOf(part.get());
    }
    // A box with an icon and no label would pass for the root: it tells nothing.
    return label && !label->isEmpty() ? label : std::nullopt;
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
    // Folder buttons hold one child (the root's an icon, the home and desktop folders' a box
    // of icon and label, the others a label); the scroll arrows at both ends hold none.
    QStringList labels;
    int pressed = -1;
    AccPtr pressedButton;
    for (const AccPtr &button : childrenOf(pathBar.get())) {
        if (childCount(button.get()) != 1)
            continue;
        const AccPtr content = childAt(button.get(), 0);
        if (!content)
            return std::nullopt;
        if (hasState(button.get(), ATSPI_STATE_PRESSED)) {
            pressed = int(labels.size());
            pressedButton = button;
        }
        const std::optional<QString> label = gtk4ButtonLabel(content);
        if (!label)
            return std::nullopt;
        labels.append(*label);
    }
    const std::optional<QString> folder = AtspiBackend::pathFromRootFirstPathBar(labels, pressed);
    if (folder)
        shown = {pressedButton, *folder};
    return folder;
}

// --- KDE and Qt -------------------------------------------------------------------------------

std::optional<Shape> recogniseQt(const AccPtr &window)
{
    const QString home = QDir::homePath();
    // Qt's plain dialog has its "Look in:" box among the window's children; KDE's keeps its
    // path box in the breadcrumb bar, five levels down, next to the "Edit mode" check box.
    int depthFound = 0;
    AccPtr combo;
    QList<AccPtr> top; // the window's children, read once
    {
        QList<std::pair<AccPtr, int>> queue{{window, 0}};
        int budget = 80;
        for (qsizetype next = 0; next < queue.size() && budget > 0 && !combo; ++next, --budget) {
            const auto [acc, depth] = queue.at(next);
            const AtspiRole role = roleOf(acc.get());
            if (depth > 0 && role == ATSPI_ROLE_COMBO_BOX) {
                if (AtspiBackend::localPathFromText(nameOf(acc.get()), home)) {
                    combo = acc;
                    depthFound = depth;
                }
                continue;
            }
            if (depth >= 5 || (depth > 0 && holdsNoDialogParts(role)))
                continue;
            const QList<AccPtr> children = childrenOf(acc.get());
            if (depth == 0)
                top = children;
            for (const AccPtr &child : children)
                queue.append({child, depth + 1});
        }
    }
    if (!combo)
        return std::nullopt;

    Shape shape;
    shape.folderSource = combo;
    if (depthFound == 1) {
        // The plain dialog: its files in a split pane beside the box.
        bool split = false;
        for (const AccPtr &child : top)
            split = split || roleOf(child.get()) == ATSPI_ROLE_SPLIT_PANE;
        if (!split)
            return std::nullopt;
        shape.toolkit = Toolkit::Qt;
    } else {
        // KDE's file dialog: the box sits in the breadcrumb bar beside its "Edit mode" toggle.
        // KDE's folder chooser: the box names the folder chosen in the tree above it.
        const AccPtr bar = adopt(atspi_accessible_get_parent(combo.get(), nullptr));
        bool editToggle = false;
        bool folderTree = false;
        for (const AccPtr &child : bar ? childrenOf(bar.get()) : QList<AccPtr>{}) {
            const AtspiRole role = roleOf(child.get());
            editToggle = editToggle || role == ATSPI_ROLE_CHECK_BOX;
            folderTree = folderTree || role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_TREE_TABLE;
        }
        if (!editToggle && !folderTree)
            return std::nullopt;
        shape.toolkit = Toolkit::Kde;
        // Beside the name and filter boxes, the Save form shows its "select the extension"
        // check box; the Open form keeps it hidden.
        if (editToggle && !top.isEmpty()) {
            for (const AccPtr &child : childrenOf(top.first().get(), 16)) {
                if (roleOf(child.get()) == ATSPI_ROLE_CHECK_BOX && hasState(child.get(), ATSPI_STATE_SHOWING))
                    shape.save = true;
            }
        }
    }

    // The button box is one of the window's children; the accept button is its default one,
    // Cancel the last of the others (a folder chooser's "New Folder..." comes first).
    for (qsizetype i = top.size() - 1; i >= 0 && !shape.defaultButton; --i) {
        const AtspiRole role = roleOf(top.at(i).get());
        if (role != ATSPI_ROLE_PANEL && role != ATSPI_ROLE_FILLER)
            continue;
        AccPtr other;
        for (const AccPtr &button : childrenOf(top.at(i).get(), 8)) {
            if (roleOf(button.get()) != ATSPI_ROLE_PUSH_BUTTON)
                continue;
            if (!shape.defaultButton && hasState(button.get(), ATSPI_STATE_IS_DEFAULT))
                shape.defaultButton = button;
            else
                other = button;
        }
        if (shape.defaultButton)
            shape.cancelButton = other;
    }
    return shape;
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
    const QString toolkitName = toolkitOf(acc.get());
    if (toolkitName == QLatin1String("GTK")) // GTK 3 calls itself "gtk"
        return recogniseGtk4(acc);
    if (toolkitName == QLatin1String("Qt"))
        return recogniseQt(acc);
    return std::nullopt;
}

bool isGtk4(AtspiAccessible *acc) { return toolkitOf(acc) == QLatin1String("GTK"); }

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
            return nameOf(current.get()) == kChooserWidget && isGtk4(current.get());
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
