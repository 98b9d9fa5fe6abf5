#pragma once

#include "batchhost.h"
#include "batchtesting.h"
#include "batchtext.h"

#include <QStringList>

#include <functional>

namespace mirelo::test {

// The window state of a batch, recording what the engine does with it.
// Messages are answered at once; an entry leaves the list by the rule
// word for word.
class FakeHost final : public BatchHost
{
public:
    QString list;
    bool manual = false;
    QString charset = QStringLiteral("gb2312");
    bool xls = false;
    bool stop = false;

    QStringList listTexts; // every text the engine set
    QStringList captions;
    QStringList messages;
    QStringList opened;
    // Runs after each list text the engine sets: the user acting while the
    // batch yields.
    std::function<void(FakeHost &)> onListSet;

    QString listText() const override { return list; }
    void setListText(const QString &text) override
    {
        list = text;
        listTexts.append(text);
        if (onListSet)
            onListSet(*this);
    }
    void takeEntry(const QString &entry) override { setListText(withoutHeadEntry(commasToLineBreaks(list), entry)); }
    bool manualCharset() const override { return manual; }
    QString charsetName() const override { return charset; }
    bool xlsLayout() const override { return xls; }
    void setStatus(const QString &caption) override { captions.append(caption); }
    bool stopRequested() const override { return stop; }
    void setStopRequested(bool requested) override { stop = requested; }
    void showMessage(const QString &text) override { messages.append(text); }
    void openResultFile(const QString &path) override { opened.append(path); }
};

inline const QByteArray ShopPage =
        "<HTML><HEAD><TITLE>My Shop</TITLE><META NAME=\"Keywords\" CONTENT=\"Shoes, Bags\">"
        "<META NAME=\"Description\" CONTENT=\"Cheap shoes\"></HEAD><body>x</body></HTML>";

// The addresses written to a block-layout result file, in order.
inline QStringList writtenAddresses(const QString &path)
{
    QStringList addresses;
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("网址:")))
            addresses.append(line.mid(3));
    }
    return addresses;
}

} // namespace mirelo::test
