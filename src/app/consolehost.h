#pragma once

#include "batchhost.h"

#include <QTextStream>

namespace mirelo {

// The window state of mirelo-batch, held in memory. Captions and messages go
// to standard error: a progress bar on a terminal, plain lines otherwise.
class ConsoleHost final : public BatchHost
{
public:
    ConsoleHost(QString list, bool manualCharset, QString charsetName, bool xls, bool terminal);

    // The list is only read when the batch starts; nothing shows it after.
    QString listText() const override { return m_list; }
    void setListText(const QString &text) override { m_list = text; }
    void takeEntry(const QString &) override { m_list = QString(); }
    bool manualCharset() const override { return m_manualCharset; }
    QString charsetName() const override { return m_charsetName; }
    bool xlsLayout() const override { return m_xls; }
    void setStatus(const QString &caption) override;
    bool stopRequested() const override { return m_stopRequested; }
    void setStopRequested(bool requested) override { m_stopRequested = requested; }
    void showMessage(const QString &text) override;
    // Nothing is opened: the path is printed once the batch is over.
    void openResultFile(const QString &) override { }

    void showProgress(qsizetype index, qsizetype total, const QString &entry);
    // Ends the progress bar with the last caption on a line of its own.
    void finishProgress();

private:
    void clearBar();

    QString m_list;
    bool m_manualCharset;
    QString m_charsetName;
    bool m_xls;
    bool m_terminal;
    bool m_stopRequested = false;
    bool m_barShown = false;
    QString m_caption;
    QTextStream m_err;
};

} // namespace mirelo
