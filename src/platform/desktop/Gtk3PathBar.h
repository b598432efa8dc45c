#pragma once

#include "AtspiBackend.h"

#include <atspi/atspi.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The children of a GTK 3 path bar, read over as many quick reads as it takes. The bar holds a
// toggle button for every level of the folder shown (the deepest first, the root last) and two
// scroll buttons: for a folder hundreds of levels deep, reading them all takes longer than one
// quick read may. A read cut short keeps what it had read for the next one, which goes on from
// there; a bar read whole is checked (its number of children, its first and last child) rather
// than read again. GTK makes new buttons for a folder off the path shown, and moves only the
// check when its user goes up or down that path.
//
// Written over a tree reader so that a scripted bar can stand in for a live one. `T` provides:
//   using Node = ...;                 // tests as false for no element
//   int childCount(const Node &);     // negative when unreadable
//   Node childAt(const Node &, int);  // none when unreadable
//   QString key(const Node &);        // what tells one element from another for its life
//   AtspiRole role(const Node &);
//   QString name(const Node &);
//   bool cutShort();                  // whether a read since the reading began went unanswered
namespace Gtk3PathBar {

struct PathBarEntry
{
    QString key;
    AtspiRole role = ATSPI_ROLE_INVALID;
    QString name; // of a toggle button
};

// What is known of one bar.
struct PathBarReading
{
    int count = -1; // of the bar, when the reading began
    QList<PathBarEntry> children;
};

// The bar's children, read whole; none when the read was cut short (`known` keeps what was
// read) or the bar changed under it (`known` is emptied).
template<typename T>
const QList<PathBarEntry> *read(T &tree, const typename T::Node &bar, PathBarReading &known)
{
    const int count = tree.childCount(bar);
    if (tree.cutShort() || count <= 0)
        return nullptr;
    const auto keyAt = [&](int index) {
        const typename T::Node child = tree.childAt(bar, index);
        return child ? tree.key(child) : QString();
    };
    if (known.count != count) {
        known = {count, {}};
    } else if (!known.children.isEmpty()) {
        const bool same = keyAt(0) == known.children.first().key
            && keyAt(int(known.children.size()) - 1) == known.children.last().key;
        if (tree.cutShort())
            return nullptr;
        if (!same)
            known = {count, {}};
    }
    while (known.children.size() < count) {
        const typename T::Node node = tree.childAt(bar, int(known.children.size()));
        PathBarEntry child;
        if (node) {
            child.key = tree.key(node);
            child.role = tree.role(node);
            if (child.role == ATSPI_ROLE_TOGGLE_BUTTON)
                child.name = tree.name(node);
        }
        if (tree.cutShort())
            return nullptr;
        if (child.key.isEmpty()) {
            known = {};
            return nullptr;
        }
        known.children.append(child);
    }
    return &known.children;
}

// The folder a bar shows with its child `checkedKey` checked; none when that is not one of its
// toggle buttons, or the bar is no path bar (without scroll buttons: a lone checked toggle such
// as "Create Folder").
inline std::optional<QString> shownFolder(const QList<PathBarEntry> &children, const QString &checkedKey)
{
    QStringList names;
    int checkedIndex = -1;
    bool hasScrollButtons = false;
    for (const PathBarEntry &child : children) {
        if (child.role == ATSPI_ROLE_PUSH_BUTTON)
            hasScrollButtons = true;
        if (child.role != ATSPI_ROLE_TOGGLE_BUTTON)
            continue;
        if (child.key == checkedKey)
            checkedIndex = int(names.size());
        names.append(child.name);
    }
    if (!hasScrollButtons)
        return std::nullopt;
    return AtspiBackend::pathFromPathBar(names, checkedIndex);
}

} // namespace Gtk3PathBar
