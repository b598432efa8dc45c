#pragma once

#include <QString>

class QMessageBox;

// Tells the user that something asked of the program could not be done: a small window, not
// modal, titled with the program's name, with `text` (what failed) and `detail` (why, or what
// to do). The window deletes itself when closed. While a notice with the same text and detail
// is still open it is raised instead of shown again, so quick repeated clicks give one window.
// Answers the window, for a caller that adds a button of its own; `shownBefore` (when given)
// tells whether it is one still open from before.
QMessageBox *showFailureNotice(const QString &text, const QString &detail = {}, bool *shownBefore = nullptr);

// A name (of a folder, a program) as a notice shows it: control characters as U+FFFD, and a
// name longer than a line shortened in its middle with "…".
QString noticeName(const QString &name);
