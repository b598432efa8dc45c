#pragma once

#include <QString>

// The lock that keeps one instance of the program per user: an exclusive, non-blocking flock on
// "com.quellar.trovel-nubi.lock" in the user's runtime folder. The descriptor stays open for the
// life of the process, so the kernel releases the lock when the process ends, however it ends; a
// lock file left behind by an ended process is simply locked again. The file is never written
// and never deleted.
class InstanceLock
{
public:
    enum class Outcome {
        Acquired,      // this process holds the lock; `fd` is its descriptor
        HeldElsewhere, // another process holds it
        Refused,       // the path is not a lock file this user may trust; `error` says why
    };

    struct Result
    {
        Outcome outcome = Outcome::Refused;
        int fd = -1; // open unless Refused (kept open even when the lock is held elsewhere)
        QString error;
    };

    static QString fileName(); // "com.quellar.trovel-nubi.lock"
    // <runtime folder>/<fileName()>; without XDG_RUNTIME_DIR, the per-user
    // "com.quellar.trovel-nubi-<uid>.lock" in the temporary folder.
    static QString defaultPath();

    // Opens `path` (created 0600 when missing) and locks it. Refuses a path that is a symbolic
    // link (even a dangling one), a directory or anything else that is not a regular file, or a
    // file owned by another user, and reports a folder where the file cannot be created.
    static Result acquire(const QString &path);
};
