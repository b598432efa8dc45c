#pragma once

#include "AtspiObjects.h"

#include <QString>
#include <QStringList>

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

struct Shape {
    Toolkit toolkit = Toolkit::Qt;
    bool save = false;
    // GTK 4: the GtkPathBar; KDE and Qt: the combo box named with the folder's path.
    AccPtr folderSource;
    AccPtr defaultButton;
    AccPtr cancelButton;
};

// The shape of a top-level window, when it is one of the dialogs above.
std::optional<Shape> recognise(AtspiAccessible *window, AtspiRole role);

// Whether the parts of a shape found earlier still belong to a live dialog (one request).
bool isStillValid(const Shape &shape);

// The folder the dialog shows, as a clean absolute path.
std::optional<QString> shownFolder(const Shape &shape);

} // namespace AtspiFileDialogs
