#include "desktop.h"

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
