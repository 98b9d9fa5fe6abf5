/*
 * Creates the Qt core application, prints a one-line notice on standard error and exits with
 * status 2.
 */
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "mirelo-batch: not built yet\n";
    return 2;
}
