#pragma once

#include "AtspiBackend.h"
#include "AtspiObjects.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// File dialogs that say little through AT-SPI states, known instead by the shape of their
// accessible tree: GTK 4's chooser (never "active", nothing "showing", no Collection interface,
// its widgets named after their classes), KDE's own dialog (a path combo box inside its
// breadcrumb bar) and Qt's plain dialog (a "Look in:" combo box holding the full path).
//
// Recognising a shape reads a few dozen elements once; the parts found are kept by the backend
// per window, so that later passes read only the element that tells the folder.
namespace AtspiFileDialogs {

enum class Toolkit { Gtk4, Kde, Qt };

struct Shape
{
    Toolkit toolkit = Toolkit::Qt;
    bool save = false;
    // GTK 4: the GtkPathBar; KDE and Qt: the combo box named with the folder's path.
    AccPtr folderSource;
    AccPtr defaultButton;
    AccPtr cancelButton;
    // GTK 4: the pressed path-bar button last read and the folder it stands for, shared by the
    // copies of the shape. A button stands for one folder its whole life (GTK makes new ones
    // for another path), so while it is still the pressed one the folder is known from one
    // request instead of a read of every button. A folder renamed while shown reads as its old
    // path, which no longer exists, until the chooser moves.
    struct ShownButton
    {
        AccPtr button;
        QString folder;
    };
    std::shared_ptr<ShownButton> shownButton = std::make_shared<ShownButton>();
    // KDE: what its path box told of the folder shown, shared by the copies of the shape, and
    // the box's editor, whose text changes the backend tells the box.
    std::shared_ptr<AtspiBackend::KdePathBox> pathBox = std::make_shared<AtspiBackend::KdePathBox>();
    AccPtr pathBoxEditor;
};

// The shape of a top-level window, when it is one of the dialogs above.
std::optional<Shape> recognise(AtspiAccessible *window, AtspiRole role);

// Whether the parts of a shape found earlier still belong to a live dialog (one request).
bool isStillValid(const Shape &shape);

// The folder the dialog shows, as a clean absolute path.
std::optional<QString> shownFolder(const Shape &shape);

// Whether the element belongs to a GTK 4 application.
bool isGtk4(AtspiAccessible *acc);

// Whether a text element is the Name entry of a GTK 4 Save chooser: in the row above the
// browser, a few levels below the chooser widget (the location entry of the Open form lies
// far deeper, inside the browser).
bool isGtk4NameEntry(AtspiAccessible *text);

// The editable entry of a focused combo box that holds the keyboard focus itself (Qt's
// editable boxes mark both), or null.
AccPtr focusedEntryOf(AtspiAccessible *comboBox);

} // namespace AtspiFileDialogs
