#pragma once

#include "VolumeEjector.h"

#include <QList>
#include <QStringList>

// An ejector for tests: records the requests; the test finishes each when it likes.
class RecordingVolumeEjector final : public VolumeEjector
{
public:
    void eject(const QString &mountPath, Done done) override
    {
        requests.append(mountPath);
        pending.append(std::move(done));
    }

    // Finishes the oldest pending request with `failure` (nothing: success).
    void finishNext(std::optional<EjectFailure> failure)
    {
        if (!pending.isEmpty())
            pending.takeFirst()(std::move(failure));
    }

    QStringList requests;
    QList<Done> pending;
};
