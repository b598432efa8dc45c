#pragma once

#include "Accessibility.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// How far each walk over another application's elements may go: the number of elements
// visited (the start element included) and the deepest depth visited. They bound the requests
// one recognition or folder read can make, whatever the size of the dialog.
struct AXWalkLimits
{
    int budget;
    int maxDepth;
};
inline constexpr AXWalkLimits dialogTestWalk{600, 10};
inline constexpr AXWalkLimits saveTestWalk{300, 8};
inline constexpr AXWalkLimits popUpNameWalk{600, 10};
inline constexpr AXWalkLimits listedItemsWalk{2500, 16};
inline constexpr AXWalkLimits otherProcessesWalk{200, 6};
// The longest the listed-items walk may take (seconds).
inline constexpr double listedItemsTimeLimit = 0.25;
// The reads that are tried again when they cannot finish (which dialog has the focus, the
// folder it shows, its frame, the walk for other processes, a look ahead) wait this long at
// most for each answer of a dialog's application (seconds; see AXQuickReads): a dialog busy
// listing a large folder must not hold the main thread.
inline constexpr double quickReadTimeout = 0.04;

// Identifiers that mark an element as an Open or Save dialog by themselves.
const QSet<QString> &dialogIdentifiers();
// Roles of the lists that show a dialog's files.
const QSet<QString> &fileListRoles();

// Whether a window or sheet is an Open or Save dialog: its identifier says so, or it is a
// window or sheet with a default and a cancel button and, within the dialog-test walk, both a
// pop-up button and a file list.
bool isOpenSaveDialog(const AXElement &element);

// Whether a recognised dialog is a Save dialog (for debug texts only).
bool isSavePanel(const AXElement &element);

// The folder a dialog shows, as a file URL; `previousFolder` is the folder last read from
// the same dialog. Absent when it cannot be told; then `*undecodedName`, when given, tells
// whether that is because the dialog shows a folder by a name it could not decode.
std::optional<QUrl> dialogCurrentFolder(const AXElement &dialog, const std::optional<QUrl> &previousFolder,
                                        bool *undecodedName = nullptr);

// Whether a path or name read from a dialog holds a name the dialog could not decode:
// toolkits show the bytes of a name that is not UTF-8 as U+FFFD. No path of this program names
// such a folder, and the text read could name another one (whose name holds U+FFFD itself).
bool holdsUndecodedName(const QString &text);

// The common parent folder of the items a dialog lists (sidebars ignored); with several
// parents, the deepest one whose display name is `popUpName`.
std::optional<QUrl> folderOfListedItems(const AXElement &dialog, const std::optional<QString> &popUpName);

// The elements of a focused window that may be a dialog: the window, then, when it is a window
// ("AXWindow"), its sheets among its first `sheetSearchLimit` children.
inline constexpr qsizetype sheetSearchLimit = 32;
QList<AXElement> dialogCandidates(const AXElement &window);

// The name a folder's path is shown under in dialogs and in the tree: its last path
// component ("/" for the root).
QString folderDisplayName(const QString &path);
