#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Holder of the process-wide label tables; never instantiated. Every table is built once, on
// first use, and may then be read from any thread (textTagNames: main thread only).
class FileItem
{
public:
    FileItem() = delete;

    // Label number as decimal text ("1"…"7") → index of its colour in the label colour palette
    // (gray, green, purple, blue, yellow, red, orange). The palette turns the index into a colour.
    static const QMap<QString, int> &labelColors();

    // The label names, index = label number, index 0 = no label ("None", "Gray", … "Orange",
    // translated through the "FileItem" context).
    static const QStringList &fileLabels();

    // 0 → the name of label 0; 1…7 → the label's name, a newline and the digit (the tag string
    // the user-tags attribute holds for that colour, such as "Red\n6").
    static const QMap<int, QString> &labelTagsByNumber();
    static const QMap<int, QString> &labelNumbersByName() { return labelTagsByNumber(); }

    // 0 → empty; 1…7 → the colour's names in many languages (181 names in all).
    static const QMap<int, QStringList> &colorNamesByNumber();

    // The text tag names in use; replaced as a whole by the text-tags watch. Main thread only.
    static const QStringList &textTagNames();
    static void setTextTagNames(const QStringList &names);
};

// The custom symbol or emoji of a folder, from the first of its attributes whose name contains
// "com.apple.icon" and whose value is a JSON object of strings: its "sym" (a symbol name only:
// a value that is not a plain icon name is ignored), else its "emoji", else nothing. Unreadable,
// oversized or malformed attributes are passed over. Any thread.
std::optional<QString> readCustomIcon(const QUrl &folder);

// Whether `name` can be an icon name: 1 to 128 characters of letters, digits, ".", "-" and "_",
// not starting with "." (so never a path).
bool isIconSymbolName(const QString &name);
