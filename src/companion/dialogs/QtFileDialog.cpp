// Qt's file dialog: the folders its name field cannot name reached through its file list.

#include "QtFileDialog.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "FileListing.h"
#include "Scheduler.h"

#include <QDir>

#include <algorithm>

using namespace DialogReads;

namespace {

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

} // namespace

QtFileDialog::QtFileDialog(std::shared_ptr<DriverState> state)
    : m_state(std::move(state))
{
}

std::optional<DialogForm> QtFileDialog::recognise(DialogLook &look)
{
    // Its "Look in:" box names the folder it shows. Asked first, since the desktop identifies it
    // as an Open or Save panel too, but it has no location field.
    bool lookIn = false;
    for (const AXElement &child : readChildren(look.window)) {
        if (readString(child, AXAttribute::Role) == AXRole::PopUpButton
            && readString(child, AXAttribute::Value).value_or(QString()).startsWith(QLatin1Char('/'))) {
            lookIn = true;
            break;
        }
    }
    if (!lookIn)
        return std::nullopt;
    // Its name field asks for a "File name:"; one that asks for a directory chooses a folder.
    const std::optional<AXElement> nameField = findElement(
        look.window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; }, 120, 3);
    if (nameField && readString(*nameField, AXAttribute::Title) == QLatin1String("File name:"))
        return DialogForm::QtFileName;
    return DialogForm::ChoosesFolder;
}

DialogRoute QtFileDialog::goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                                     bool isFolder)
{
    if (form == DialogForm::ChoosesFolder) {
        debug(QStringLiteral("a dialog that chooses folders: left where it is"));
        return DialogRoute::Refused;
    }
    // The name field has the focus when the dialog opens; looked for only when it lost it.
    std::optional<AXElement> entry;
    if (readString(focused, AXAttribute::Role) == AXRole::TextField
        && readString(focused, AXAttribute::Title) == QLatin1String("File name:")) {
        entry = focused;
    } else {
        entry = findElement(
            look.window, [](const AXElement &e) { return readString(e, AXAttribute::Role) == AXRole::TextField; }, 120,
            3);
    }
    if (!entry || !mayDriveTo(folder, isFolder))
        return DialogRoute::Refused;
    return drive(*entry, look.window, folder) ? DialogRoute::Driven : DialogRoute::Refused;
}

bool QtFileDialog::mayPressReturn(DialogForm form) const { return form == DialogForm::QtFileName; }

bool QtFileDialog::drive(const AXElement &entry, const AXElement &window, const QString &folder)
{
    m_state->popupTimer.cancel();
    const std::optional<KeptName> kept = keepName(entry, window);
    if (!kept)
        return false; // the entry is gone or unreadable: nothing to keep, nowhere to write
    if (folder.contains(QLatin1Char('"')))
        return walkList(entry, window, folder, *kept);
    // Its default button is pressed only while the field holds the folder as written.
    if (!writeText(entry, folder)) {
        debug(QStringLiteral("the name field did not take the folder as written: left where it is"));
        m_state->restoreName(*kept, QDir::cleanPath(folder), folder);
        return false;
    }
    return goWhereNameEntrySays(m_state, *kept, DialogForm::QtFileName, folder);
}

bool QtFileDialog::walkList(const AXElement &entry, const AXElement &window, const QString &folder,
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
    std::shared_ptr<DriverState> state = m_state;
    state->beginRestoring();
    struct Progress
    {
        std::optional<QString> origin; // where the dialog was
        std::optional<QString> sentTo; // where the last press sends the dialog
        double deadline = 0;           // for the next step to come
        bool back = false;             // on its way back to `origin`
    };
    auto progress = std::make_shared<Progress>();
    progress->origin = DialogReads::shownFolder(window);
    progress->deadline = Scheduler::main().now() + walkTimeout;
    std::weak_ptr<DriverState> weak = state;
    auto step = [weak, entry, window, target, reachable, kept, progress] {
        auto s = weak.lock();
        if (!s || !s->restoring)
            return;
        const double now = Scheduler::main().now();
        const std::optional<QString> shown = DialogReads::shownFolder(window);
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
