// The floor for velmiro's start-up and memory: an empty Qt Widgets dialog with one button, of
// the main window's size, caption "Floor". Nothing of Velmiro's is linked, so what it costs is
// what the toolkit costs any program that shows a window.
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // velmiro's window under the bench's X server with Debian's Japanese gothic at 9 pt.
    int width = 557, height = 317;
    const QStringList args = QApplication::arguments();
    if (args.size() > 2 && args[1] == QStringLiteral("--size") &&
        std::sscanf(args[2].toLatin1().constData(), "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "floor_dialog: --size takes WIDTHxHEIGHT\n");
        return 2;
    }
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Floor"));
    dialog.setFixedSize(width, height);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setGeometry(width / 2 - 80, height - 60, 160, 50);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.exec();
    return 0;
}
