#pragma once

#include <QString>

#include <optional>

// Symbolic links as the Favorites folder keeps them. Each call looks at the link itself, never
// through it, unless it says so. Failures carry the errno value.
class SymbolicLinks
{
public:
    // The destination text stored in the link at `path`, as written (relative or absolute);
    // nothing when `path` is no symbolic link or cannot be read.
    static std::optional<QString> target(const QString &path, int *error = nullptr);

    // Whether something (a link counts, even a dangling one) exists at `path`.
    static bool existsNoFollow(const QString &path);
    // Whether `path` is a symbolic link.
    static bool isLink(const QString &path);
    // Whether `path` is a symbolic link whose destination does not exist.
    static bool isDangling(const QString &path);

    // Creates the link `path` → `destination`; fails (EEXIST) when anything is at `path`.
    static bool create(const QString &destination, const QString &path, int *error = nullptr);

    // Removes the symbolic link at `path`. Anything else there — a folder, a file — is left
    // alone and the call fails with EPERM, so that a real folder can never be removed with its
    // contents by mistake.
    static bool removeLink(const QString &path, int *error = nullptr);
};
