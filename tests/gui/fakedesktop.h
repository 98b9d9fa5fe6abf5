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

    QStringList messages;
    QList<QUrl> opened;
    bool canOpen = true;
};

} // namespace mirelo
