/*
 * Tells the form of GTK 3, GTK 4 and KDE file dialogs from the shape of their accessible tree,
 * with no state kept between calls. The GTK 3 checks share findElement, a depth-first search
 * limited by a budget of visited elements and a depth. gtk4ChoosesFolder runs its own search that
 * enters group elements only. The KDE checks climb or descend a fixed chain of parents and
 * children instead. Each answer rests on which roles, titles and subroles turn up where, read
 * afresh on every call.
 */
#include "FileDialogForms.h"

#include "DialogReads.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>

namespace FileDialogForms {

namespace {

using DialogReads::readChildren;
using DialogReads::readElement;
using DialogReads::readString;

// An element of Unknown role counts as a group, so boxes that state no role are still entered by
// the GTK 4 search and accepted as a frame.
bool isGroup(const std::optional<QString> &role) { return role == AXRole::Group || role == AXRole::Unknown; }

bool isOnScreen(const AXElement &element)
{
    // Hidden widgets tell a size of one point far off the screen, or none.
    const AXResult<AXAttributeValue> size = element.copyAttributeValue(AXAttribute::Size);
    // Every step must succeed: an unreadable size, a non-size value, or one side of one point or
    // less means off screen, and so does an unreadable position.
    const std::optional<AXValue> value = size.ok() ? size.value.toValue() : std::nullopt;
    const std::optional<QSizeF> extent = value ? value->sizeValue() : std::nullopt;
    return extent && extent->width() > 1 && extent->height() > 1
        && element.copyAttributeValue(AXAttribute::Position).ok();
}

// Depth-first search for the first element `match` accepts, within a budget of visited elements;
// lists and tables (many rows, never what is looked for) are not entered.
std::optional<AXElement> findElement(const AXElement &root, const std::function<bool(const AXElement &)> &match,
                                     int budget, int maxDepth)
{
    // The budget counts popped elements, so a call with budget 400 looks at no more than 400
    // elements, however the tree is shaped.
    QList<std::pair<AXElement, int>> stack{{root, 0}};
    while (!stack.isEmpty() && budget-- > 0) {
        const auto [element, depth] = stack.takeLast();
        // The root itself is never offered to `match`, only what lies below it.
        if (depth > 0 && match(element))
            return element;
        // Elements at `maxDepth` are still matched but not opened.
        if (depth >= maxDepth)
            continue;
        const std::optional<QString> role = readString(element, AXAttribute::Role);
        if (role == AXRole::Table || role == AXRole::Outline || role == AXRole::List)
            continue;
        const QList<AXElement> children = readChildren(element);
        // Children are pushed last to first so that the first child is popped first, keeping the
        // search in tree order.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append({*it, depth + 1});
    }
    return std::nullopt;
}

} // namespace

GtkChooserForm gtkChooserForm(const AXElement &window)
{
    // A toggle: KDE's dialog shows check boxes with tooltips in every form.
    const std::optional<AXElement> createFolder = findElement(
        window,
        [](const AXElement &e) {
            return readString(e, AXAttribute::Role) == AXRole::CheckBox
                && readString(e, AXAttribute::Subrole) == AXSubrole::Toggle
                && !readString(e, AXAttribute::Description).value_or(QString()).isEmpty();
        },
        400, 12);
    if (!createFolder)
        return GtkChooserForm::NoButton;
    const AXResult<AXAttributeValue> hidden = createFolder->copyAttributeValue(AXAttribute::Hidden);
    // A Hidden read of false, or a button on screen whatever Hidden says, is enough for the folder
    // form.
    if ((hidden.ok() && hidden.value.toBool() == false) || isOnScreen(*createFolder))
        return GtkChooserForm::ChoosesFolder;
    // Only a Hidden that reads true goes on: unreadable or non-true answers stay unsettled.
    if (!hidden.ok() || hidden.value.toBool() != true)
        return GtkChooserForm::Unsettled;
    AXResult<AXAttributeValue> parent = createFolder->copyAttributeValue(AXAttribute::Parent);
    const std::optional<AXElement> row = parent.ok() ? parent.value.toElement() : std::nullopt;
    // For example, a hidden button whose parent row is 300 by 30 points gives Open, while a row of
    // 1 by 1 gives Unsettled.
    return row && isOnScreen(*row) ? GtkChooserForm::Open : GtkChooserForm::Unsettled;
}

bool gtkChooserOffersReadOnly(const AXElement &window)
{
    // window → frame → chooser → the row below its list → a box → the check box
    return findElement(
               window,
               [](const AXElement &e) {
                   // The title is compared exactly, and the toggle subrole is excluded so the
                   // button that creates a folder never matches.
                   return readString(e, AXAttribute::Role) == AXRole::CheckBox
                       && readString(e, AXAttribute::Title) == QLatin1String("Open files read-only")
                       && readString(e, AXAttribute::Subrole) != AXSubrole::Toggle;
               },
               80, 5)
        .has_value();
}

std::optional<bool> gtk4ChoosesFolder(const AXElement &window)
{
    // GTK 4 names the accessible of a widget without a label after its class; the path bar
    // sits a dozen levels down, inside nested boxes only (the places list and the file list,
    // beside it, are never entered).
    QList<std::pair<AXElement, int>> stack{{window, 0}};
    int budget = 160;
    while (!stack.isEmpty() && budget-- > 0) {
        const auto [element, depth] = stack.takeLast();
        const std::optional<QString> role = readString(element, AXAttribute::Role);
        // Anything below the window that is not a group is skipped unopened, which keeps the
        // places list and file list out of the search.
        if (depth > 0 && !isGroup(role))
            continue;
        if (depth > 0 && readString(element, AXAttribute::Title) == QLatin1String("GtkPathBar")) {
            const std::optional<AXElement> row = [&]() -> std::optional<AXElement> {
                AXResult<AXAttributeValue> r = element.copyAttributeValue(AXAttribute::Parent);
                return r.ok() ? r.value.toElement() : std::nullopt;
            }();
            // A path bar with no readable parent answers false, not none: the GTK 4 chooser was
            // found.
            if (!row)
                return false;
            // Any button beside the path bar in its row is taken as the button that creates a
            // folder.
            for (const AXElement &sibling : readChildren(*row)) {
                if (readString(sibling, AXAttribute::Role) == AXRole::Button)
                    return true;
            }
            return false;
        }
        if (depth >= 16)
            continue;
        const QList<AXElement> children = readChildren(element);
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            stack.append({*it, depth + 1});
    }
    // None both when no path bar exists and when the budget of 160 ran out first.
    return std::nullopt;
}

std::optional<AXElement> followedFolderBox(const AXElement &window)
{
    // window → frame → {places list, folder tree, folder box}
    for (const AXElement &frame : readChildren(window)) {
        if (!isGroup(readString(frame, AXAttribute::Role)))
            continue;
        const QList<AXElement> parts = readChildren(frame);
        bool tree = false;
        std::optional<AXElement> box;
        for (const AXElement &part : parts) {
            const std::optional<QString> role = readString(part, AXAttribute::Role);
            if (role == AXRole::Outline)
                tree = true;
            else if (role == AXRole::PopUpButton && !box
                     && readString(part, AXAttribute::Value).value_or(QString()).startsWith(QLatin1Char('/')))
                box = part;
        }
        if (!tree || !box)
            continue;
        for (const AXElement &child : readChildren(*box)) {
            if (readString(child, AXAttribute::Role) == AXRole::TextField)
                return child;
        }
    }
    return std::nullopt;
}

bool isKdePathBox(const AXElement &field)
{
    if (readString(field, AXAttribute::Role) != AXRole::TextField)
        return false;
    const std::optional<AXElement> combo = readElement(field, AXAttribute::Parent);
    if (!combo || readString(*combo, AXAttribute::Role) != AXRole::PopUpButton)
        return false;
    const std::optional<AXElement> row = readElement(*combo, AXAttribute::Parent);
    if (!row)
        return false;
    bool toggle = false;
    for (const AXElement &sibling : readChildren(*row)) {
        const std::optional<QString> role = readString(sibling, AXAttribute::Role);
        // A label anywhere in the row rules it out at once, as the name box sits among labelled
        // boxes.
        if (role == AXRole::StaticText)
            return false;
        // Any check box counts, whatever its subrole.
        toggle = toggle || role == AXRole::CheckBox;
    }
    return toggle;
}

} // namespace FileDialogForms
