#pragma once

#include <QString>

class QMessageBox;
class QUrl;
class QWidget;

namespace mirelo {

// The window's ways out to the user and the desktop. The program uses
// SystemDesktop; tests put in their own, so that no dialog waits and no
// browser starts.
class Desktop
{
public:
    virtual ~Desktop() = default;

    // A modal message box; returns once the user has closed it.
    virtual void showMessage(QWidget *parent, const QString &text) = 0;
    // Asks the desktop to open the address with its application for it.
    virtual bool openUrl(const QUrl &url) = 0;
    // Asks where to save a file, suggesting a name; empty when the user
    // cancelled. filter as for QFileDialog.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                 const QString &filter) = 0;
    // A desktop notification, without waiting for it; none where no
    // notification service runs.
    virtual void notify(const QString &summary, const QString &body) = 0;
};

class SystemDesktop final : public Desktop
{
public:
    void showMessage(QWidget *parent, const QString &text) override;
    bool openUrl(const QUrl &url) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                         const QString &filter) override;
    // Through org.freedesktop.Notifications on the session bus.
    void notify(const QString &summary, const QString &body) override;
};

// The box that SystemDesktop shows: the text as plain text, one OK button,
// no icon, titled "Mirelo".
QMessageBox *newMessageBox(QWidget *parent, const QString &text);

} // namespace mirelo
