#include "desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <memory>

namespace mirelo {

void SystemDesktop::showMessage(QWidget *parent, const QString &text)
{
    std::unique_ptr<QMessageBox> box(newMessageBox(parent, text));
    box->exec();
}

bool SystemDesktop::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

QString SystemDesktop::saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                    const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

void SystemDesktop::notify(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("mirelo")}};
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
    call << QStringLiteral("Mirelo") << uint(0) << QStringLiteral("mirelo") << summary << body << QStringList()
         << hints << int(-1);
    // Sent without waiting for the answer: an error answer, where no
    // service runs, is dropped.
    bus.send(call);
}

QMessageBox *newMessageBox(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(QStringLiteral("Mirelo"));
    box->setIcon(QMessageBox::NoIcon);
    // Addresses and page titles end up in messages: never read them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    return box;
}

} // namespace mirelo
