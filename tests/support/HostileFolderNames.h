#pragma once

// Folder names that real users and other programs make, and that a field, a parser or a path
// bar can take for something else: quotes, shell and URL syntax, control characters, the
// longest names a file system allows, invisible and reordering characters, and bytes that are
// not UTF-8. Each name is given as the bytes the file system holds.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

struct HostileFolderName
{
    const char *label; // a row name for data-driven tests: ASCII, no spaces that matter
    QByteArray bytes;  // the name on disk

    // The name as the program shows it (a name that is not UTF-8 comes out with replacement
    // characters). A leading U+FEFF is the name's own character, not a byte-order mark to drop.
    QString text() const
    {
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom).decode(bytes);
    }
    bool isUtf8() const { return text().toUtf8() == bytes; }
};

inline QList<HostileFolderName> hostileFolderNames()
{
    const QByteArray twoByte = QByteArray("\xc3\xa9"); // é, two bytes in UTF-8
    return {
        {"double-quote", QByteArray("say \"hi\"")},
        {"quotes-mixed", QByteArray("it's \"q\"")},
        {"single-quote", QByteArray("it's")},
        {"asterisk", QByteArray("star*dir")},
        {"backslash", QByteArray("back\\slash")},
        {"tab", QByteArray("tab\there")},
        {"carriage-return", QByteArray("cr\rhere")},
        {"newline", QByteArray("line\nbreak")},
        {"leading-space", QByteArray(" lead")},
        {"trailing-space", QByteArray("trail ")},
        {"leading-dash", QByteArray("-dash")},
        {"tilde-name", QByteArray("~tilde")},
        {"command-substitution", QByteArray("$(echo x)")},
        {"backquote", QByteArray("back`quote`")},
        {"percent", QByteArray("100%20sure")},
        {"hash", QByteArray("#hash")},
        {"file-scheme", QByteArray("file:")},
        {"bom-first",
         QByteArray("\xef\xbb\xbf"
                    "bom")},
        {"right-to-left-override",
         QByteArray("rlo\xe2\x80\xae"
                    "txt")},
        {"nfd", QByteArray("cafe\xcc\x81")},
        {"255-bytes", QByteArray(255, 'n')},
        {"254-utf8-bytes", twoByte.repeated(127)},
        {"invalid-utf8", QByteArray("bad\xff\xfename")},
    };
}
