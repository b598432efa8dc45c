#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

// Isolates a test from the user's files in one line:
//     TestEnvironment env;
// points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at folders inside a fresh
// temporary folder and drops the cached standard user defaults, so the next
// UserDefaults::standard() reads and writes there. The destructor restores the variables and
// resets the store again, and the folder is removed.
// Create it before the code under test first touches settings or paths.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    // The folder of the user-defaults files ($XDG_CONFIG_HOME/trovel-nubi).
    QString defaultsDirectory() const;

private:
    void setVariable(const char *name, const QString &value);

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};
