#pragma once

#include <QString>

// The debug log: the short texts the operations compose ("DirItem.populateDirSync: …",
// "[DialogCompanion] …"). It is silent unless the environment variable TROVEL_NUBI_DEBUG is "1";
// then every text goes to standard error, one line each, after the seconds since the program
// started logging ("[    1.234] "). Safe from any thread.
bool debugLogEnabled();
void debugLog(const QString &text);

// Composes the text only when the log is on, so hot paths pay nothing for it:
//   TN_DEBUG(QStringLiteral("populate(): ") + path);
#define TN_DEBUG(text) \
    do { \
        if (debugLogEnabled()) \
            debugLog(text); \
    } while (false)
