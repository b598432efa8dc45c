#pragma once

#include "ExtendedAttributes.h"

#include <QDir>
#include <QTemporaryDir>

// A temporary folder on a file system that keeps user attributes: it is made under the build
// folder, since the system's temporary folder is often a tmpfs that refuses them. A test that
// needs attributes fails, rather than skips, where even the build folder refuses them:
//     AttributeFolder dir;
//     QVERIFY2(dir.problem().isEmpty(), qPrintable(dir.problem()));
class AttributeFolder : public QTemporaryDir
{
public:
    AttributeFolder()
        : QTemporaryDir(scratchTemplate())
    {
    }

    // Empty when the folder was made and keeps the program's attributes; else what went wrong.
    QString problem() const
    {
        if (!isValid())
            return QStringLiteral("cannot make a folder under %1: %2").arg(scratch(), errorString());
        const QString name = QStringLiteral("trovel-test-probe");
        int error = 0;
        if (!ExtendedAttributes::write(path(), name, "x", true, &error))
            return QStringLiteral("the file system of %1 keeps no user attributes (errno %2)")
                .arg(scratch())
                .arg(error);
        ExtendedAttributes::remove(path(), name);
        return {};
    }

private:
    static QString scratch() { return QStringLiteral(TROVEL_TEST_SCRATCH); }
    static QString scratchTemplate()
    {
        QDir().mkpath(scratch());
        return scratch() + QStringLiteral("/attributes-XXXXXX");
    }
};
