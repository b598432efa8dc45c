#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovel Nubi"));
    QApplication::setOrganizationDomain(QStringLiteral("quellar.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
