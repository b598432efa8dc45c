#pragma once

#include "DialogFamily.h"

#include <QHash>

#include <memory>

struct DriverState;

// A Save dialog the desktop names a save panel: GTK's Save chooser, whose name entry doubles as
// its location field in both versions (the folder written there with a trailing "/", the entry
// activated or the default button pressed, the name the user typed put back after), and KDE's
// Save dialog, whose name box is not its location field: that one goes through its own keystroke.
class SavePanel final : public DialogFamily
{
public:
    explicit SavePanel(std::shared_ptr<DriverState> state);

    std::optional<DialogForm> recognise(DialogLook &look) override;
    DialogRoute goToFolder(DialogLook &look, DialogForm form, const AXElement &focused, const QString &folder,
                           bool isFolder) override;
    bool mayPressReturn(DialogForm form) const override;
    void prepare(const AXElement &window, DialogForm form, const AXElement &focused) override;

private:
    // The name entry of the dialog `window`, none for one whose name box is not its location
    // field; told once in full, the answer stands.
    std::optional<AXElement> nameEntry(const AXElement &window);

    std::shared_ptr<DriverState> m_state;
    QHash<AXElement, std::optional<AXElement>> m_nameEntries;
};
