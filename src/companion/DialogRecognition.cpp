#include "DialogRecognition.h"

#include "AccessibilityHelpers.h"
#include "PathLiveness.h"
#include "Scheduler.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// These checks run on the main thread while the user waits on the dialog: a folder on a
// network volume that stopped answering is taken as missing rather than waited for.
bool isExistingDirectory(const QString &path)
{
    // Follows a symbolic link to its target, as the dialogs do.
    return !path.isEmpty() && isPathLive(path) && QFileInfo(path).isDir();
}

// A folder URL in the one form this file hands out: a clean absolute path without a trailing
// slash ("/" for the root), so that the same folder reached two ways compares equal.
QUrl folderURL(const QString &path) { return QUrl::fromLocalFile(QDir::cleanPath(path)); }

int pathComponentCount(const QUrl &url) { return int(url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts).size()); }

// The only subdirectory of `folder` shown as `name`, when there is exactly one.
std::optional<QUrl> onlyChildNamed(const QUrl &folder, const QString &name)
{
    const QString path = folder.toLocalFile();
    if (path.isEmpty() || !isPathLive(path))
        return std::nullopt;
    std::optional<QUrl> found;
    int matches = 0;
    // A listing that fails yields nothing, which counts as an empty folder.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (folderDisplayName(entry) != name || !isExistingDirectory(entry))
            continue;
        if (++matches > 1)
            return std::nullopt;
        found = folderURL(entry);
    }
    return found;
}

} // namespace

const QSet<QString> &dialogIdentifiers()
{
    static const QSet<QString> identifiers{QStringLiteral("open-panel"), QStringLiteral("save-panel")};
    return identifiers;
}

const QSet<QString> &fileListRoles()
{
    static const QSet<QString> roles{AXRole::Browser, AXRole::Outline, AXRole::Table, AXRole::List};
    return roles;
}

QString folderDisplayName(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean == QLatin1String("/"))
        return clean;
    return QFileInfo(clean).fileName();
}

bool isOpenSaveDialog(const AXElement &element)
{
    if (auto identifier = axStringAttribute(element, AXAttribute::Identifier);
        identifier && dialogIdentifiers().contains(*identifier))
        return true;
    const auto role = axStringAttribute(element, AXAttribute::Role);
    if (!role || (*role != AXRole::Window && *role != AXRole::Sheet))
        return false;
    if (!axElementAttribute(element, AXAttribute::DefaultButton))
        return false;
    if (!axElementAttribute(element, AXAttribute::CancelButton))
        return false;

    bool sawPopUp = false;
    bool sawList = false;
    int budget = dialogTestWalk.budget;
    walkAXTree(element, 0, budget, dialogTestWalk.maxDepth, [&](const AXElement &e, int) {
        if (sawPopUp && sawList)
            return false; // answered: the rest of the walk reads nothing
        if (auto r = axStringAttribute(e, AXAttribute::Role)) {
            if (*r == AXRole::PopUpButton) {
                sawPopUp = true;
            } else if (fileListRoles().contains(*r)) {
                // A file list's rows hold no pop-up: walking its thousands of cells would spend
                // the budget before the pop-up beside it is met.
                sawList = true;
                return false;
            }
        }
        return !(sawPopUp && sawList);
    });
    return sawPopUp && sawList;
}

bool isSavePanel(const AXElement &element)
{
    if (axStringAttribute(element, AXAttribute::Identifier) == QStringLiteral("save-panel"))
        return true;
    bool found = false;
    int budget = saveTestWalk.budget;
    walkAXTree(element, 0, budget, saveTestWalk.maxDepth, [&](const AXElement &e, int) {
        if (found)
            return false;
        if (axStringAttribute(e, AXAttribute::Identifier) == QStringLiteral("saveAsNameTextField"))
            found = true;
        return !found;
    });
    return found;
}

std::optional<QUrl> folderOfListedItems(const AXElement &dialog, const std::optional<QString> &popUpName)
{
    QList<QUrl> parents; // distinct, in the order first met
    int budget = listedItemsWalk.budget;
    // A list of thousands of rows answers slowly: the walk stops at its time limit too.
    const double deadline = Scheduler::main().now() + listedItemsTimeLimit;
    walkAXTree(dialog, 0, budget, listedItemsWalk.maxDepth, [&](const AXElement &e, int) {
        if (Scheduler::main().now() > deadline) {
            budget = 0;
            return false;
        }
        const auto role = axStringAttribute(e, AXAttribute::Role);
        if (role && (*role == AXRole::Outline || *role == AXRole::List)) {
            const QString label = axStringAttribute(e, AXAttribute::Identifier).value_or(QString()) + QLatin1Char(' ')
                + axStringAttribute(e, AXAttribute::Description).value_or(QString());
            return !label.toLower().contains(QLatin1String("sidebar"));
        }
        if (auto url = axURLAttribute(e)) {
            const QString path = url->toLocalFile();
            if (!path.isEmpty()) {
                const QUrl parent = folderURL(QFileInfo(QDir::cleanPath(path)).path());
                if (!parents.contains(parent))
                    parents.append(parent);
            }
        }
        return true;
    });

    if (parents.isEmpty())
        return std::nullopt;
    if (parents.size() == 1)
        return parents.first();
    if (!popUpName)
        return std::nullopt;
    std::optional<QUrl> deepest;
    for (const QUrl &parent : parents) {
        if (folderDisplayName(parent.toLocalFile()) != *popUpName)
            continue;
        if (!deepest || pathComponentCount(parent) > pathComponentCount(*deepest))
            deepest = parent;
    }
    return deepest;
}

bool holdsUndecodedName(const QString &text) { return text.contains(QChar::ReplacementCharacter); }

std::optional<QUrl> dialogCurrentFolder(const AXElement &dialog, const std::optional<QUrl> &previousFolder,
                                        bool *undecodedName)
{
    if (undecodedName)
        *undecodedName = false;
    const auto undecoded = [&] {
        if (undecodedName)
            *undecodedName = true;
        return std::nullopt;
    };
    // 1. The dialog names its folder itself.
    if (auto document = axStringAttribute(dialog, AXAttribute::Document)) {
        const QUrl url(*document, QUrl::TolerantMode);
        if (url.isValid() && url.isLocalFile() && holdsUndecodedName(url.toLocalFile()))
            return undecoded();
        if (url.isValid() && url.isLocalFile() && isExistingDirectory(url.toLocalFile()))
            return url;
    }

    // A dialog the accessibility layer names the form of is one whose folder it reads itself:
    // when it names none, the dialog shows none (its Recent view, search results). The walks
    // below would read up to thousands of elements to learn nothing more.
    if (auto identifier = axStringAttribute(dialog, AXAttribute::Identifier);
        identifier && dialogIdentifiers().contains(*identifier))
        return std::nullopt;

    // 2. The name the folder pop-up shows.
    std::optional<QString> popUpName;
    int budget = popUpNameWalk.budget;
    walkAXTree(dialog, 0, budget, popUpNameWalk.maxDepth, [&](const AXElement &e, int) {
        if (popUpName)
            return false;
        if (axStringAttribute(e, AXAttribute::Role) != AXRole::PopUpButton)
            return true;
        popUpName = axStringAttribute(e, AXAttribute::Value);
        if (!popUpName)
            popUpName = axStringAttribute(e, AXAttribute::Title);
        return false;
    });

    if (popUpName && holdsUndecodedName(*popUpName))
        return undecoded();

    // 3. The folder that holds the listed items.
    const std::optional<QUrl> listed = folderOfListedItems(dialog, popUpName);
    if (!popUpName)
        return listed;
    if (listed && folderDisplayName(listed->toLocalFile()) == *popUpName)
        return listed;

    // 4. A subfolder named like the pop-up, below the listed folder or the previous one
    // (an empty folder lists no items; the dialog moved one level down).
    for (const std::optional<QUrl> &base : {listed, previousFolder}) {
        if (!base || !base->isLocalFile())
            continue;
        if (auto child = onlyChildNamed(*base, *popUpName))
            return child;
    }
    return listed;
}

QList<AXElement> dialogCandidates(const AXElement &window)
{
    QList<AXElement> candidates{window};
    // Sheets slide down over document windows. A view that is a window of its own (a bare tree
    // or table of thousands of rows) holds none, and its application may take long to tell even
    // how many rows it has; and of a window with many children only the first are read.
    if (axStringAttribute(window, AXAttribute::Role) != AXRole::Window)
        return candidates;
    const AXResult<qsizetype> count = window.childCount();
    if (!count.ok() || count.value <= 0)
        return candidates;
    std::optional<QList<AXElement>> children;
    if (count.value <= sheetSearchLimit) {
        children = axElementArrayAttribute(window, AXAttribute::Children);
    } else {
        children.emplace();
        for (qsizetype i = 0; i < sheetSearchLimit; ++i) {
            if (const AXResult<AXElement> child = window.childAtIndex(i); child.ok())
                children->append(child.value);
        }
    }
    if (!children)
        return candidates;
    for (const AXElement &child : *children) {
        if (axStringAttribute(child, AXAttribute::Role) == AXRole::Sheet)
            candidates.append(child);
    }
    return candidates;
}
