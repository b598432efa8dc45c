// A small Qt program for the desktop tests: another application whose windows the tests read
// through the accessibility bus.
//
//   tn_qtfiledialog open <folder> [title]   a non-native Open dialog showing <folder>
//   tn_qtfiledialog save <folder> [title]   a non-native Save dialog showing <folder>
//     with --stay: once the dialog is closed (and destroyed), a plain window stays open
//   tn_qtfiledialog plain [title]           a plain window with a button and a text field
//   tn_qtfiledialog above [title]           the plain window, kept above the others
//
// It prints the chosen path (dialogs) and exits when its window closes.

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    // Qt exposes its widgets on the accessibility bus only when the desktop's switch was on at
    // start-up, or when asked to always.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool stay = args.removeAll(QStringLiteral("--stay")) > 0;
    const QString mode = args.value(1);
    QTextStream out(stdout);

    if (mode == QLatin1String("open") || mode == QLatin1String("save")) {
        if (args.size() < 3) {
            std::fprintf(stderr, "usage: %s open|save <folder> [title]\n", argv[0]);
            return 2;
        }
        auto *dialog = new QFileDialog(nullptr, args.value(3, QStringLiteral("Qt File Dialog")), args.at(2));
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setAcceptMode(mode == QLatin1String("save") ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog->setFileMode(mode == QLatin1String("save") ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            out << dialog->selectedFiles().first() << Qt::endl;
        delete dialog;
        if (stay) {
            QWidget window;
            window.setWindowTitle(QStringLiteral("After the dialog"));
            window.resize(300, 100);
            window.show();
            return app.exec();
        }
        return 0;
    }
    if (mode == QLatin1String("plain") || mode == QLatin1String("above")) {
        QWidget window;
        window.setWindowTitle(args.value(2, QStringLiteral("Plain Window")));
        if (mode == QLatin1String("above"))
            window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        auto *layout = new QHBoxLayout(&window);
        layout->addWidget(new QLineEdit(&window));
        auto *ok = new QPushButton(QStringLiteral("OK"), &window);
        ok->setDefault(true);
        layout->addWidget(ok);
        layout->addWidget(new QPushButton(QStringLiteral("Cancel"), &window));
        QObject::connect(ok, &QPushButton::clicked, &window, &QWidget::close);
        window.resize(400, 120);
        window.show();
        return app.exec();
    }
    std::fprintf(stderr, "usage: %s open|save <folder> [title] | plain|above [title]\n", argv[0]);
    return 2;
}
