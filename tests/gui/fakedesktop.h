#pragma once

#include "desktop.h"

#include <QList>
#include <QStringList>
#include <QUrl>

namespace mirelo {

// Records what the window would show or open, and shows and opens nothing.
class FakeDesktop final : public Desktop
{
public:
    void showMessage(QWidget *, const QString &text) override { messages << text; }
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return canOpen;
    }
    // Answers with the next of saveNames, or cancels when none is left.
    QString saveFileName(QWidget *, const QString &, const QString &suggested, const QString &) override
    {
        suggestedNames << suggested;
        return saveNames.isEmpty() ? QString() : saveNames.takeFirst();
    }

    void notify(const QString &summary, const QString &body) override { notices << summary + u'|' + body; }

    QStringList messages;
    QStringList notices; // "summary|body"
    QList<QUrl> opened;
    bool canOpen = true;
    QStringList saveNames;
    QStringList suggestedNames;
};

} // namespace mirelo
