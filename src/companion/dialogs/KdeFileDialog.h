#pragma once

#include "DialogFamily.h"

#include <QHash>

#include <memory>

struct DriverState;

// KDE's dialogs. Its folder chooser follows the folder written into its folder box: that write is
// the whole navigation, and Return there would choose the folder. Its file dialog goes to a folder
// through its own keystroke, which gives the focus to its path box; with the focus there already,
// the folder is written into the box as it is. (Its Save form is a save panel's, its Open form
// looks like GTK 3's to the questions asked of it and goes through the keystroke there.)
class KdeFileDialog final : public DialogFamily
{
public:
    explicit KdeFileDialog(std::shared_ptr<DriverState> state);

    std::optional<DialogForm> recognise(DialogLook &look) override;
    DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                           bool isFolder) override;
    bool mayPressReturn(DialogForm form) const override;

    // Whether `focused` is the path box of KDE's file dialog, the field its own Go to Folder
    // keystroke would give the focus to.
    static bool isPathBox(const AXElement &focused);

private:
    // The entry of the folder box of the chooser `window`, kept once looked for in full.
    std::optional<AXElement> folderBox(const AXElement &window);
    bool writeFolderBox(const AXElement &box, const QString &folder);

    std::shared_ptr<DriverState> m_state;
    QHash<AXElement, std::optional<AXElement>> m_folderBoxes;
};
