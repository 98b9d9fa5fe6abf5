/*
 * Holds the batch's window state in memory and reports on standard error. On a terminal it draws a
 * one-line progress bar that is redrawn in place; otherwise it writes each caption as a plain
 * line. A caption set on a terminal waits until finishProgress prints it under the cleared bar.
 */
#include "consolehost.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {
constexpr int BarWidth = 30;
constexpr int ShownEntryLength = 50;
}

ConsoleHost::ConsoleHost(QString list, bool manualCharset, QString charsetName, bool xls, bool terminal)
    : m_list(std::move(list))
    , m_manualCharset(manualCharset)
    , m_charsetName(std::move(charsetName))
    , m_xls(xls)
    , m_terminal(terminal)
    , m_err(stderr)
{
    m_err.setEncoding(QStringConverter::Utf8);
}

void ConsoleHost::setStatus(const QString &caption)
{
    m_caption = caption;
    if (!m_terminal)
        m_err << caption << '\n' << Qt::flush;
}

void ConsoleHost::showMessage(const QString &text)
{
    clearBar();
    m_err << text << '\n' << Qt::flush;
}

void ConsoleHost::showProgress(qsizetype index, qsizetype total, const QString &entry)
{
    if (!m_terminal)
        return;
    // Index 10 of 40 fills 10*30/40 = 7 of the 30 cells; a total of zero fills none.
    const int done = total > 0 ? int(index * BarWidth / total) : 0;
    QString shown = entry.trimmed();
    if (shown.size() > ShownEntryLength)
        shown = shown.left(ShownEntryLength - 1) + u'…';
    // Carriage return and erase-line redraw the bar in place on the same line.
    m_err << "\r\x1b[K[" << QString(done, u'#') << QString(BarWidth - done, u'.') << "] " << (index + 1) << '/'
          << total << ' ' << shown << Qt::flush;
    m_barShown = true;
}

void ConsoleHost::finishProgress()
{
    clearBar();
    if (m_terminal && !m_caption.isEmpty())
        m_err << m_caption << '\n' << Qt::flush;
}

void ConsoleHost::clearBar()
{
    if (!m_barShown)
        return;
    m_err << "\r\x1b[K" << Qt::flush;
    m_barShown = false;
}

} // namespace mirelo
