#pragma once

#include "Accessibility.h"

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

// What every dialog family's driver reads and writes of a dialog through the accessibility
// interface, and the few path checks they share.
namespace DialogReads {

void debug(const QString &text);

// Whether what the reads made so far told may be kept for later: a look ahead at a busy dialog
// (quick reads) may have been cut short, and what it did not read is no answer.
bool toldInFull();
// What `read` tells of `window`, read once: kept in `known` when it was told in full, and all
// that is kept forgotten once it grows past 64 windows.
template<typename T, typename Read>
T toldOnce(QHash<AXElement, T> &known, const AXElement &window, Read read)
{
    if (auto it = known.constFind(window); it != known.constEnd())
        return *it;
    const T told = read(window);
    if (!toldInFull())
        return told;
    if (known.size() > 64)
        known.clear();
    known.insert(window, told);
    return told;
}

std::optional<QString> readString(const AXElement &element, const QString &attribute);
std::optional<AXElement> readElement(const AXElement &element, const QString &attribute);
QList<AXElement> readChildren(const AXElement &element);
// The children of an element of a GTK chooser, in one round trip rather than one a child: its
// file list holds a cell per column and row, thousands in a folder like /tmp.
QList<AXElement> readChildrenAtOnce(const AXElement &element);
bool isTextRole(const std::optional<QString> &role);
// The top-level window that holds the element (the element itself when it is one).
std::optional<AXElement> windowOf(const AXElement &element);
// Depth-first search for the first element that `match` accepts, within a budget of visited
// elements; file lists are never entered (their rows are many and never what is looked for).
// `atOnce`: each element's children are read in one round trip (GTK's choosers).
std::optional<AXElement> findElement(const AXElement &root, const std::function<bool(const AXElement &)> &match,
                                     int budget, int maxDepth, bool atOnce = false);
// Whether `text` is written as a folder is written into a field: absolute, with a trailing "/".
bool isFolderText(const QString &text);
// The path a folder field holds, when it names an existing folder with a trailing "/", told in
// time (FolderCheck): the only text Return may be pressed on.
std::optional<QString> existingFolderText(const std::optional<QString> &text);
// The folder a dialog window shows, as a clean path.
std::optional<QString> shownFolder(const AXElement &window);
bool isSameOrInside(const QString &path, const QString &folder);
bool isChecked(const AXElement &toggle);
// Presses Return in a field, or opens a row, through the element's own action. GTK 4 lists an
// "activate" action on its elements that does not activate them: it is not asked for there
// (ActionUnsupported), and the caller goes on as with a field that has no such action.
AXError confirm(const AXElement &element);
std::optional<QRectF> readFrame(const AXElement &element);
// Writes `text` into a field, and tells whether the field holds it now.
bool writeText(const AXElement &field, const QString &text);

} // namespace DialogReads
