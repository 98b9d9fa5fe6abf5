/*
 * Reports a running batch on standard error, keeping no window state. On a terminal it draws a
 * progress bar redrawn in place; otherwise it writes each entry as a caption line. showMessage
 * clears the bar before it writes, and finishProgress prints the last caption under the bar.
 */
#include "consoleprogress.h"

#include "batchengine.h"
#include "batchtext.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {
constexpr int BarWidth = 30;
constexpr int ShownEntryLength = 50;
}

ConsoleProgress::ConsoleProgress(bool terminal)
    : m_terminal(terminal)
    , m_err(stderr)
{
    m_err.setEncoding(QStringConverter::Utf8);
}

void ConsoleProgress::setCaption(const QString &caption)
{
    m_caption = caption;
    if (!m_terminal)
        m_err << caption << '\n' << Qt::flush;
}

void ConsoleProgress::showMessage(const QString &text)
{
    clearBar();
    m_err << text << '\n' << Qt::flush;
}

void ConsoleProgress::showEnd(const BatchEnd &end)
{
    // An empty end message prints nothing; the final caption follows only for a finished or
    // stopped batch.
    if (const QString message = endMessage(end); !message.isEmpty())
        showMessage(message);
    if (end.outcome == BatchOutcome::Finished || end.outcome == BatchOutcome::Stopped)
        setCaption(finalCaption(end.total, end.seconds));
}

void ConsoleProgress::showProgress(qsizetype index, qsizetype total, const QString &entry)
{
    if (!m_terminal) {
        setCaption(progressCaption(total, index, entry));
        return;
    }
    // Index 15 of 60 fills 15*30/60 = 7 cells after integer division; a total of zero fills none.
    const int done = total > 0 ? int(index * BarWidth / total) : 0;
    QString shown = entry.trimmed();
    if (shown.size() > ShownEntryLength)
        shown = shown.left(ShownEntryLength - 1) + u'…';
    m_err << "\r\x1b[K[" << QString(done, u'#') << QString(BarWidth - done, u'.') << "] " << (index + 1) << '/'
          << total << ' ' << shown << Qt::flush;
    m_barShown = true;
}

void ConsoleProgress::finishProgress()
{
    clearBar();
    if (m_terminal && !m_caption.isEmpty())
        m_err << m_caption << '\n' << Qt::flush;
}

void ConsoleProgress::clearBar()
{
    if (!m_barShown)
        return;
    m_err << "\r\x1b[K" << Qt::flush;
    m_barShown = false;
}

} // namespace mirelo
