// KDE's dialogs: the folder chooser that follows the folder written into its box, and the file
// dialog's path box.

#include "GoToFolderField.h"

#include "DialogReads.h"
#include "DriverState.h"
#include "Scheduler.h"

using namespace DialogReads;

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

bool GoToFolderField::isGoToFolderField(const AXElement &focused) { return FileDialogForms::isKdePathBox(focused); }

bool GoToFolderField::writeFolderBox(const AXElement &box, const QString &folder)
{
    // The chooser follows its box as the text changes; Return there would choose the folder.
    const AXError written = box.setAttributeValue(AXAttribute::Value, folder);
    if (written != AXError::Success)
        debug(QStringLiteral("the folder box did not take the folder: %1").arg(axErrorCode(written)));
    return written == AXError::Success;
}
