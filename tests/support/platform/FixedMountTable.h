#pragma once

#include "MountTable.h"

#include <QMutex>

#include <memory>

// A mount table of the test's choosing, installed as the process's for the lifetime of the
// object; set() replaces it while other threads may be reading it. Scopes nest: end them in the
// reverse order of their making.
class FixedMountTable final : public MountTableSource
{
public:
    explicit FixedMountTable(std::shared_ptr<const MountTable> table = std::make_shared<const MountTable>())
        : m_table(std::move(table))
    {
    }
    FixedMountTable(const FixedMountTable &) = delete;
    FixedMountTable &operator=(const FixedMountTable &) = delete;

    void set(std::shared_ptr<const MountTable> table)
    {
        QMutexLocker locker(&m_lock);
        m_table = std::move(table);
    }

    std::shared_ptr<const MountTable> table() override
    {
        QMutexLocker locker(&m_lock);
        return m_table;
    }

private:
    QMutex m_lock;
    std::shared_ptr<const MountTable> m_table;
    Scope m_installed{this}; // last: installed once the table is there, taken out first
};

// Installs `table` as the process's: through `fixed` when the test already installed one, else
// through a new one made into it (a fixture's member, ended in its cleanup).
inline void installMountTable(std::unique_ptr<FixedMountTable> &fixed, std::shared_ptr<const MountTable> table)
{
    if (fixed)
        fixed->set(std::move(table));
    else
        fixed = std::make_unique<FixedMountTable>(std::move(table));
}
