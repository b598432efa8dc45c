#pragma once

#include "ScriptedAccessibility.h"

#include <QStringList>
#include <QUrl>

// Scripted accessibility trees shaped like the Open and Save dialogs the companion meets,
// as the desktop backend presents them.

// A GTK file chooser window: the backend names it "open-panel" or "save-panel" and gives the
// folder of its path bar as "AXDocument" (omitted when `folder` is empty). The file table
// holds one row per name, each with a few cells, deep in the tree as in the real dialog; the
// places sidebar is a list box without a name, and the only pop-up is the hidden file-type
// filter. Save mode adds the "Name:" entry with the identifier "saveAsNameTextField".
struct GtkChooserOptions
{
    bool save = false;
    QString folder;         // the folder the path bar shows (a local path)
    QStringList files;      // names listed in the file table
    bool identified = true; // the backend recognised the chooser (identifier present)
};
AXNode gtkFileChooser(const GtkChooserOptions &options);

// A non-native Qt file dialog: a "Look in:" pop-up whose value is the full folder path, the
// files in a list and in a tree (both named "Files"), a "Sidebar" list, the "File name:"
// field, Open (default) and Cancel buttons and the file-type pop-up. The backend gives the
// folder as "AXDocument" unless `withDocument` is false.
AXNode qtFileDialog(const QString &folder, const QStringList &files, bool withDocument = true);

// A dialog whose rows carry file URLs: a pop-up showing `popUpName` (none when empty), an
// outline with one row per URL, Open and Cancel buttons.
AXNode listingDialog(const QString &popUpName, const QList<QUrl> &items, const QString &role = AXRole::Window);
