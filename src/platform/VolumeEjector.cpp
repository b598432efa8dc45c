/*
 * Provides the fallback ejector, which answers every request at once with a failure naming the
 * volume and no recovery text.
 */
#include "VolumeEjector.h"

#include <QCoreApplication>
#include <QDir>

namespace {

class NoVolumeEjector final : public VolumeEjector
{
public:
    void eject(const QString &mountPath, Done done) override
    {
        // The root keeps "/" as its name, since dirName() of the root directory is empty.
        const QString name = mountPath == QLatin1String("/") ? mountPath : QDir(mountPath).dirName();
        done(EjectFailure{QCoreApplication::translate("VolumeEjector", "The volume “%1” can’t be ejected.").arg(name),
                          QString()});
    }
};

} // namespace

VolumeEjector &VolumeEjector::none()
{
    static NoVolumeEjector none;
    return none;
}
