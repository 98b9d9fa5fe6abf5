#pragma once

#include <QString>
#include <QTextStream>

namespace mirelo {

struct BatchEnd;

// What mirelo-batch tells on standard error while a batch runs: a progress
// bar on a terminal, the window's captions as plain lines otherwise, and the
// messages the window would show.
class ConsoleProgress final
{
public:
    explicit ConsoleProgress(bool terminal);

    void showProgress(qsizetype index, qsizetype total, const QString &entry);
    // The batch's end message, then its final caption.
    void showEnd(const BatchEnd &end);
    void showMessage(const QString &text);
    // Ends the progress bar with the last caption on a line of its own.
    void finishProgress();

private:
    void setCaption(const QString &caption);
    void clearBar();

    bool m_terminal;
    bool m_barShown = false;
    QString m_caption;
    QTextStream m_err;
};

} // namespace mirelo
