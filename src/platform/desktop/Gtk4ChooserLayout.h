#pragma once

#include "AtspiBackend.h"
#include "AtspiObjects.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

// Where a GTK 4 file chooser keeps its parts in its accessible tree. GTK 4 answers every read
// with a round trip, offers no Collection interface and names the elements of unlabelled
// widgets after their classes, so the parts are found by the layout GTK builds: first along the
// child indexes it uses (one read a level), and only when those lead elsewhere by a bounded
// walk. Written over a tree reader so that recorded trees can stand in for a live dialog.
//
// A tree reader `T` provides:
//   using Node = ...;                 // tests as false for no element
//   AtspiRole role(const Node &);     // ATSPI_ROLE_INVALID when unreadable
//   QString name(const Node &);
//   int childCount(const Node &);     // 0 when unreadable
//   Node childAt(const Node &, int);
//   bool pressed(const Node &);       // the element has the state pressed
//   bool same(const Node &, const Node &);
namespace Gtk4ChooserLayout {

// GTK 4 names the accessible of a widget without a label after its class.
inline const QString kChooserWidget = QStringLiteral("GtkFileChooserWidget");
inline const QString kPathBar = QStringLiteral("GtkPathBar");
inline const QString kPlacesSidebar = QStringLiteral("GtkPlacesSidebar");

// A step of a route by child index: the last child, whatever the count.
inline constexpr int kLast = -1;

// The chooser widget below the dialog window: window → content box → chooser box → widget.
inline constexpr std::initializer_list<int> kChooserRoute = {0, 0, 0};
// The path bar below the chooser widget: widget → box → browser (the box's last child: the Save
// form's Name row comes first) → box → split pane → the pane beside the places sidebar and its
// handle → box → box → stack of the path bar, the location entry and the search entry → path
// bar page → box → path bar.
inline constexpr std::initializer_list<int> kPathBarRoute = {0, kLast, 0, kLast, 0, 0, 0, 0, 0, 0};
// The box of the dialog's buttons below the window: window → content box → action area → box.
inline constexpr std::initializer_list<int> kButtonBoxRoute = {0, kLast, 0};

template<typename T>
struct ChooserParts
{
    typename T::Node chooser;
    typename T::Node pathBar; // none while the chooser has not built it
    typename T::Node cancelButton;
    typename T::Node acceptButton;
    bool save = false;
};

// The element reached from `from` along `route`; none when a step has no such child.
template<typename T>
typename T::Node follow(T &tree, typename T::Node from, std::initializer_list<int> route)
{
    for (const int step : route) {
        if (!from)
            return {};
        int index = step;
        if (step == kLast) {
            index = tree.childCount(from) - 1;
            if (index < 0)
                return {};
        }
        from = tree.childAt(from, index);
    }
    return from;
}

// At most `limit` children, the first ones: a list of thousands of rows is never read whole.
template<typename T>
QList<typename T::Node> childrenOf(T &tree, const typename T::Node &node, int limit = 64)
{
    QList<typename T::Node> list;
    const int count = std::min(tree.childCount(node), limit);
    for (int i = 0; i < count; ++i) {
        if (typename T::Node child = tree.childAt(node, i))
            list.append(child);
    }
    return list;
}

// Breadth first, at most `budget` elements and `maxDepth` levels below `root` (which is not
// matched): the first element that `match` accepts. `descend` keeps the walk out of subtrees
// that never hold what is looked for (file lists of thousands of cells, the places sidebar).
template<typename T, typename Match, typename Descend>
typename T::Node findFirst(T &tree, const typename T::Node &root, int budget, int maxDepth, Match match,
                           Descend descend)
{
    QList<std::pair<typename T::Node, int>> queue{{root, 0}};
    for (qsizetype next = 0; next < queue.size() && budget > 0; ++next, --budget) {
        const auto [node, depth] = queue.at(next);
        const AtspiRole role = tree.role(node);
        if (depth > 0 && match(node, role))
            return node;
        if (depth >= maxDepth || (depth > 0 && !descend(node, role)))
            continue;
        for (const typename T::Node &child : childrenOf(tree, node))
            queue.append({child, depth + 1});
    }
    return {};
}

// Elements below which no part of the chooser lies: lists, menus, controls, and the scrolled
// file list.
inline bool holdsNoChooserParts(AtspiRole role) { return role == ATSPI_ROLE_SCROLL_PANE || holdsNoDialogParts(role); }

template<typename T>
bool isFillerNamed(T &tree, const typename T::Node &node, const QString &name)
{
    return node && tree.role(node) == ATSPI_ROLE_FILLER && tree.name(node) == name;
}

// The parts of the GTK 4 file chooser shown by `window`; none when it shows none.
template<typename T>
std::optional<ChooserParts<T>> recognise(T &tree, const typename T::Node &window)
{
    using Node = typename T::Node;
    ChooserParts<T> parts;
    parts.chooser = follow(tree, window, kChooserRoute);
    if (!isFillerNamed(tree, parts.chooser, kChooserWidget)) {
        parts.chooser = findFirst(
            tree, window, 12, 3,
            [&](const Node &node, AtspiRole role) {
                return role == ATSPI_ROLE_FILLER && tree.name(node) == kChooserWidget;
            },
            [](const Node &, AtspiRole role) { return role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_FILLER; });
    }
    if (!parts.chooser)
        return std::nullopt;

    // The chooser's box holds the Name row above the browser in the Save form only.
    const Node box = tree.childAt(parts.chooser, 0);
    if (box && tree.childCount(box) >= 2) {
        if (const Node row = tree.childAt(box, 0)) {
            parts.save = bool(findFirst(
                tree, row, 8, 2, [](const Node &, AtspiRole role) { return role == ATSPI_ROLE_TEXT; },
                [](const Node &, AtspiRole role) { return role == ATSPI_ROLE_PANEL; }));
        }
    }

    parts.pathBar = follow(tree, parts.chooser, kPathBarRoute);
    if (!isFillerNamed(tree, parts.pathBar, kPathBar)) {
        parts.pathBar = findFirst(
            tree, parts.chooser, 80, 10,
            [&](const Node &node, AtspiRole role) { return role == ATSPI_ROLE_FILLER && tree.name(node) == kPathBar; },
            [&](const Node &node, AtspiRole role) {
                return !holdsNoChooserParts(role) && !(role == ATSPI_ROLE_FILLER && tree.name(node) == kPlacesSidebar);
            });
    }

    // The buttons: GTK 4 marks none as default; the accept button is the last one, Cancel the
    // first, in an action area and in a header bar alike.
    QList<Node> buttons;
    if (const Node buttonBox = follow(tree, window, kButtonBoxRoute)) {
        for (const Node &child : childrenOf(tree, buttonBox, 8)) {
            if (tree.role(child) != ATSPI_ROLE_PUSH_BUTTON) {
                buttons.clear();
                break;
            }
            buttons.append(child);
        }
    }
    if (buttons.size() < 2) {
        buttons.clear();
        QList<std::pair<Node, int>> queue{{window, 0}};
        for (qsizetype next = 0; next < queue.size() && next < 40; ++next) {
            const auto [node, depth] = queue.at(next);
            if (tree.same(node, parts.chooser))
                continue;
            const AtspiRole role = tree.role(node);
            if (role == ATSPI_ROLE_PUSH_BUTTON) {
                buttons.append(node);
                continue;
            }
            if (depth < 4 && (role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_FILLER || depth == 0)) {
                for (const Node &child : childrenOf(tree, node, 16))
                    queue.append({child, depth + 1});
            }
        }
    }
    if (buttons.size() >= 2) {
        parts.cancelButton = buttons.first();
        parts.acceptButton = buttons.last();
    }
    return parts;
}

// The folder name a path-bar button shows: its label, which the home and desktop folders'
// buttons hold in a box beside their icon. Empty for the root's icon-only button; none when
// the button tells no single name.
template<typename T>
std::optional<QString> buttonLabel(T &tree, const typename T::Node &content)
{
    const AtspiRole role = tree.role(content);
    if (role == ATSPI_ROLE_LABEL)
        return tree.name(content);
    if (role != ATSPI_ROLE_PANEL && role != ATSPI_ROLE_FILLER)
        return QString();
    std::optional<QString> label;
    for (const typename T::Node &part : childrenOf(tree, content, 4)) {
        if (tree.role(part) != ATSPI_ROLE_LABEL)
            continue;
        if (label)
            return std::nullopt; // two labels: no single folder name
        label = tree.name(part);
    }
    // A box with an icon and no label would pass for the root: it tells nothing.
    return label && !label->isEmpty() ? label : std::nullopt;
}

// The folder the path bar shows, from the root's button to the pressed one, and that button.
template<typename T>
std::optional<std::pair<QString, typename T::Node>> pathBarFolder(T &tree, const typename T::Node &pathBar)
{
    // Folder buttons hold one child (the root's an icon, the home and desktop folders' a box
    // of icon and label, the others a label); the scroll arrows at both ends hold none. The
    // buttons after the pressed one (the deeper folders of the path left after going up) tell
    // nothing of the folder shown and are not read.
    QStringList labels;
    typename T::Node pressedButton;
    for (const typename T::Node &button : childrenOf(tree, pathBar)) {
        if (tree.childCount(button) != 1)
            continue;
        const typename T::Node content = tree.childAt(button, 0);
        if (!content)
            return std::nullopt;
        const bool pressed = tree.pressed(button);
        const std::optional<QString> label = buttonLabel(tree, content);
        if (!label)
            return std::nullopt;
        labels.append(*label);
        if (pressed) {
            pressedButton = button;
            break;
        }
    }
    const std::optional<QString> folder =
        AtspiBackend::pathFromRootFirstPathBar(labels, pressedButton ? int(labels.size()) - 1 : -1);
    if (!folder)
        return std::nullopt;
    return std::pair{*folder, pressedButton};
}

} // namespace Gtk4ChooserLayout
