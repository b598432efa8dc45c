// The acknowledgements tell the truth about the program as built: every library they say it
// links, the executable links (as the dynamic loader resolves it), and every library the
// executable itself asks for, beyond the C and C++ runtime, is acknowledged.
#include "LegalMarkdown.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString executable()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/app/trovel-nubi"));
}

// libQt6Core.so.6 → libQt6Core
QString libraryName(const QString &file)
{
    static const QRegularExpression suffix(QStringLiteral("\\.so(\\..*)?$"));
    return QString(file).remove(suffix);
}

std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The libraries named in the document's "Linked:" lines.
QSet<QString> acknowledgedLibraries(const QString &document)
{
    QSet<QString> names;
    static const QRegularExpression line(QStringLiteral("^Linked: (.*)\\.$"), QRegularExpression::MultilineOption);
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    for (auto lines = line.globalMatch(document); lines.hasNext();) {
        const QString list = lines.next().captured(1);
        for (auto items = quoted.globalMatch(list); items.hasNext();)
            names.insert(items.next().captured(1));
    }
    return names;
}

bool isRuntime(const QString &name)
{
    static const QRegularExpression runtime(
        QStringLiteral("^(lib(c|m|dl|rt|pthread|stdc\\+\\+|gcc_s|atomic|asan|ubsan|tsan)|ld-linux.*|linux-vdso)$"));
    return runtime.match(name).hasMatch();
}

} // namespace

class TestAcknowledgements : public QObject
{
    Q_OBJECT

    QString m_document;
    QSet<QString> m_loaded; // every library the loader maps for the executable
    QSet<QString> m_needed; // the libraries the executable names itself

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(executable()).isExecutable(), qPrintable(executable()));
        m_document = loadLegalResource(QStringLiteral("ACKNOWLEDGEMENTS-Nubi")).value_or(QString());
        QVERIFY(!m_document.isEmpty());

        const std::optional<QString> ldd = run(QStringLiteral("ldd"), {executable()});
        QVERIFY2(ldd, "ldd could not list the executable's libraries");
        static const QRegularExpression mapped(QStringLiteral("^\\s*(\\S+)\\s"), QRegularExpression::MultilineOption);
        for (auto lines = mapped.globalMatch(*ldd); lines.hasNext();)
            m_loaded.insert(libraryName(QFileInfo(lines.next().captured(1)).fileName()));

        const std::optional<QString> dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), executable()});
        QVERIFY2(dynamic, "readelf could not read the executable");
        static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[([^\\]]+)\\]"));
        for (auto lines = needed.globalMatch(*dynamic); lines.hasNext();)
            m_needed.insert(libraryName(lines.next().captured(1)));
        QVERIFY(m_needed.contains(QStringLiteral("libQt6Core")));
    }

    void everyAcknowledgedLibraryIsLinked()
    {
        const QSet<QString> acknowledged = acknowledgedLibraries(m_document);
        QVERIFY(!acknowledged.isEmpty());
        for (const QString &name : acknowledged)
            QVERIFY2(m_loaded.contains(name), qPrintable(name + QStringLiteral(" is acknowledged but not linked")));
        // The property lists are read and written by our own code.
        QVERIFY(!m_document.contains(QLatin1String("libplist")));
    }

    void everyLinkedLibraryIsAcknowledged()
    {
        const QSet<QString> acknowledged = acknowledgedLibraries(m_document);
        for (const QString &name : std::as_const(m_needed)) {
            if (!isRuntime(name))
                QVERIFY2(acknowledged.contains(name),
                         qPrintable(name + QStringLiteral(" is linked but not acknowledged")));
        }
    }
};

QTEST_MAIN(TestAcknowledgements)
#include "tst_acknowledgements.moc"
