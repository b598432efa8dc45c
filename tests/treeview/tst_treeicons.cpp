#include "TreeIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// The one symbolic-icon lookup: the icon theme first, then the bundled copy, then Adwaita's
// scalable file in Qt's icon folders. The icon folders here are a fixture, so that neither the
// machine's theme nor its Adwaita decides.
class TestTreeIcons : public QObject
{
    Q_OBJECT

    QTemporaryDir m_icons;

    // A square SVG filled with `color`.
    void writeSvg(const QString &path, const char *color)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                              "<rect width=\"16\" height=\"16\" fill=\"")
                   + color + "\"/></svg>");
    }

    static QRgb centreColour(const QIcon &icon) { return icon.pixmap(QSize(16, 16), 1.0).toImage().pixel(8, 8); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_icons.isValid());
        const QString root = m_icons.path();
        QFile index(root + "/fixture/index.theme");
        QVERIFY(QDir().mkpath(root + "/fixture/scalable/actions"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=fixture\nDirectories=scalable/actions\n\n"
                    "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        index.close();
        // The theme has its own folder icon, drawn red; Adwaita has a green one and an icon the
        // theme lacks.
        writeSvg(root + "/fixture/scalable/actions/folder-symbolic.svg", "#ff0000");
        writeSvg(root + "/Adwaita/scalable/places/folder-symbolic.svg", "#00ff00");
        writeSvg(root + "/Adwaita/scalable/actions/fixture-only-adwaita-symbolic.svg", "#0000ff");
        QIcon::setThemeSearchPaths({root});
        QIcon::setThemeName(QStringLiteral("fixture"));
    }

    void theThemeComesFirst() { QCOMPARE(centreColour(TreeIcons::symbolicIcon("folder-symbolic")), qRgb(255, 0, 0)); }

    void theBundledCopyStandsInForTheTheme()
    {
        // Not in the fixture theme nor its Adwaita folder: only the program's copy has it.
        const QIcon icon = TreeIcons::symbolicIcon("user-trash-symbolic");
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(QSize(16, 16), 1.0).isNull());
    }

    void adwaitasFileStandsInForBoth()
    {
        QCOMPARE(centreColour(TreeIcons::symbolicIcon("fixture-only-adwaita-symbolic")), qRgb(0, 0, 255));
    }

    void anUnknownNameGivesNoIcon() { QVERIFY(TreeIcons::symbolicIcon("fixture-nowhere-symbolic").isNull()); }
};

QTEST_MAIN(TestTreeIcons)
#include "tst_treeicons.moc"
