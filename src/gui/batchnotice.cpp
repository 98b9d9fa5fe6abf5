/*
 * Notifies the desktop at the end of a batch run: the news is cleared when a run starts, each
 * judged entry is added, and at the finish a notice goes out only when there are new problems,
 * after which the news is cleared again.
 */
#include "batchnotice.h"

#include "batchengine.h"
#include "desktop.h"
#include "historyrecorder.h"

using namespace Qt::StringLiterals;

namespace mirelo {

BatchNotice::BatchNotice(BatchEngine &engine, HistoryRecorder &recorder, Desktop &desktop, QObject *parent)
    : QObject(parent)
    , m_desktop(desktop)
{
    connect(&engine, &BatchEngine::runningChanged, this, [this](bool running) {
        if (running)
            m_news.clear();
    });
    connect(&recorder, &HistoryRecorder::entryJudged, this,
            [this](const BatchEntryReport &report, const EntryVerdict &verdict) { m_news.add(report, verdict); });
    connect(&engine, &BatchEngine::finished, this, &BatchNotice::batchEnded);
}

void BatchNotice::batchEnded()
{
    if (m_news.newProblemCount() > 0)
        m_desktop.notify(u"Mirelo"_s, noticeText(m_news));
    m_news.clear();
}

QString noticeText(const RunNews &news)
{
    QString text = u"%1个网站有新问题"_s.arg(news.newProblemCount());
    // The recovered part is added only when nonzero; e.g. 2 new and 0 recovered give "2个网站有新问题。".
    if (const qsizetype recovered = news.recoveredSites().size())
        text += u"，%1个网站已恢复"_s.arg(recovered);
    return text + u"。"_s;
}

} // namespace mirelo
