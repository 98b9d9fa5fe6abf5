#include <QApplication>
#include <QWidget>

namespace mirelo {
QWidget *createMainWindow();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirelo"));
    QWidget *window = mirelo::createMainWindow();
    window->show();
    return app.exec();
}
