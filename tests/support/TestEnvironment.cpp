#include "TestEnvironment.h"

#include "UserDefaults.h"

#include <QDir>
#include <QFile>

TestEnvironment::TestEnvironment()
{
    const QString base = m_dir.path();
    for (const char *sub : {"home", "config", "data", "cache"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    setVariable("HOME", home());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_CACHE_HOME", cacheHome());
    UserDefaults::resetStandardForTesting();
}

TestEnvironment::~TestEnvironment()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    UserDefaults::resetStandardForTesting();
}

QString TestEnvironment::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString TestEnvironment::configHome() const { return m_dir.path() + QStringLiteral("/config"); }
QString TestEnvironment::dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
QString TestEnvironment::cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }
QString TestEnvironment::defaultsDirectory() const { return configHome() + QStringLiteral("/trovel-nubi"); }

void TestEnvironment::setVariable(const char *name, const QString &value)
{
    if (!m_saved.count(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    qputenv(name, QFile::encodeName(value));
}
