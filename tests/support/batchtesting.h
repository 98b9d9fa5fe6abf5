#pragma once

// Small helpers shared by the tests of the batch, the headless command and
// the window.

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>

namespace mirelo::test {

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The result file a batch started today writes in dir.
inline QString todaysFile(const QString &dir, bool xls)
{
    using namespace Qt::StringLiterals;
    return QDir(dir).filePath(u"查询结果("_s + QDate::currentDate().toString(u"yyyy-MM-dd"_s)
                              + (xls ? u").xls"_s : u").txt"_s));
}

// Builds the locale zh_CN.GBK in dir, for LOCPATH=dir LC_ALL=zh_CN.GBK;
// false where localedef or its sources (Debian's locales package) are missing.
inline bool buildGbkLocale(const QString &dir)
{
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"), QStringLiteral("GBK"),
                     QDir(dir).filePath(QStringLiteral("zh_CN.GBK"))});
    return localedef.waitForFinished(60000) && localedef.exitStatus() == QProcess::NormalExit
        && localedef.exitCode() == 0;
}

// A port on 127.0.0.1 that refuses connections.
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The status line's counter word for word: commas become CR LF, the text is
// split at CR LF, and pieces with anything but spaces count.
inline qsizetype countedAsWritten(QString text)
{
    text.replace(u',', QStringLiteral("\r\n"));
    text.replace(u'\uFF0C', QStringLiteral("\r\n"));
    qsizetype count = 0;
    for (const QString &piece : text.split(QStringLiteral("\r\n")))
        count += !QString(piece).remove(u' ').isEmpty();
    return count;
}

// The window's control of that object name; a missing one ends the test run.
template<typename Widget>
Widget *findControl(const QObject *window, const char *name)
{
    auto *widget = window->findChild<Widget *>(QLatin1StringView(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

} // namespace mirelo::test
