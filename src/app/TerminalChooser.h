#pragma once

#include <QIcon>
#include <QString>

#include <optional>

class QWidget;

// The preferred terminal is a program the tree starts with a folder as its working directory:
// an executable file or an application's desktop entry.

// Why `path` cannot be the terminal (it is missing, a folder, a file without the run bit that is
// no desktop entry, or a desktop entry without a command), as a sentence for the user; absent
// when it can.
std::optional<QString> terminalChoiceProblem(const QString &path);

// The icon of the program: its desktop entry's icon (the entry itself, or an entry that starts
// that executable); a null icon when it has none.
QIcon terminalIcon(const QString &path);

// Asks the user for a program with a file dialog that lists folders, executables and desktop
// entries, starting in the applications folder. Absent when cancelled. Modal.
std::optional<QString> chooseTerminalProgram(QWidget *parent);
