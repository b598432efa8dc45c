#pragma once

#include "DialogFamily.h"

#include <memory>

struct DriverState;
struct KeptName;

// Qt's own file dialog, told by its "Look in:" box. It has no Go to Folder field: its "File
// name:" field doubles as one, the folder written there and the dialog's default button pressed,
// the name the user typed put back after. The field reads a double quote as the start of a list
// of names: a folder whose path holds one is reached through the dialog's file list instead. A
// dialog that asks for a directory would take the folder as its answer: it is left where it is.
class QtFileDialog final : public DialogFamily
{
public:
    explicit QtFileDialog(std::shared_ptr<DriverState> state);

    std::optional<DialogForm> recognise(DialogLook &look) override;
    DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                           bool isFolder) override;
    bool mayPressReturn(DialogForm form) const override;

private:
    bool drive(const AXElement &entry, const AXElement &window, const QString &folder);
    // Drives the dialog through its file list to a folder its name field cannot name.
    bool walkList(const AXElement &entry, const AXElement &window, const QString &folder, const KeptName &kept);

    std::shared_ptr<DriverState> m_state;
};
