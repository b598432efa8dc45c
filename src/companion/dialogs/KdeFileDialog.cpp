// KDE's dialogs: the folder chooser that follows the folder written into its box, and the file
// dialog's path box.

#include "KdeFileDialog.h"

#include "DialogReads.h"
#include "DriverState.h"

using namespace DialogReads;

KdeFileDialog::KdeFileDialog(std::shared_ptr<DriverState> state)
    : m_state(std::move(state))
{
}

std::optional<DialogForm> KdeFileDialog::recognise(DialogLook &look)
{
    if (look.identifier() != QLatin1String("open-panel") || !folderBox(look.window))
        return std::nullopt;
    return DialogForm::FolderBox;
}

DialogRoute KdeFileDialog::goToFolder(DialogLook &look, DialogForm, const AXElement &, const QString &folder,
                                      bool isFolder)
{
    const std::optional<AXElement> box = folderBox(look.window);
    if (!box || !mayDriveTo(folder, isFolder))
        return DialogRoute::Refused;
    m_state->popupTimer.cancel();
    return writeFolderBox(*box, folder) ? DialogRoute::Driven : DialogRoute::Refused;
}

bool KdeFileDialog::mayPressReturn(DialogForm) const
{
    // The chooser would take the folder in its box as its answer.
    return false;
}

std::optional<AXElement> KdeFileDialog::folderBox(const AXElement &window)
{
    return toldOnce(m_folderBoxes, window, FileDialogForms::followedFolderBox);
}

bool KdeFileDialog::isPathBox(const AXElement &focused) { return FileDialogForms::isKdePathBox(focused); }

bool KdeFileDialog::writeFolderBox(const AXElement &box, const QString &folder)
{
    // The chooser follows its box as the text changes; Return there would choose the folder.
    const AXError written = box.setAttributeValue(AXAttribute::Value, folder);
    if (written != AXError::Success)
        debug(QStringLiteral("the folder box did not take the folder: %1").arg(axErrorCode(written)));
    return written == AXError::Success;
}
