#include "historyrecorder.h"

#include "batchtext.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Rows kept in memory are written at the latest this long after the first.
constexpr int FlushDelayMs = 2000;

QString outcomeName(BatchOutcome outcome)
{
    switch (outcome) {
    case BatchOutcome::Finished:
        return u"finished"_s;
    case BatchOutcome::Stopped:
        return u"stopped"_s;
    case BatchOutcome::FileError:
        return u"file_error"_s;
    case BatchOutcome::Withdrawn:
        return u"withdrawn"_s;
    case BatchOutcome::None:
    case BatchOutcome::EmptyList:
    case BatchOutcome::DoubleByteStart:
        break;
    }
    return u"failed"_s;
}

} // namespace

void ProblemTally::count(const QStringList &problems)
{
    ++addresses;
    if (!problems.isEmpty())
        ++withProblems;
    for (const QString &code : problems)
        ++codes[code];
}

QString summaryLine(const ProblemTally &tally)
{
    QString line = u"%1 addresses, %2 with problems"_s.arg(tally.addresses).arg(tally.withProblems);
    QStringList counts;
    for (const QString &code : problemCodes()) {
        if (const qsizetype n = tally.codes.value(code))
            counts << u"%1 %2"_s.arg(code).arg(n);
    }
    if (!counts.isEmpty())
        line += u": "_s + counts.join(u", "_s);
    return line;
}

HistoryRecorder::HistoryRecorder(BatchEngine &engine, const QString &program, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_program(program)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        if (m_store.isOpen() && !m_store.flush())
            dropHistory();
    });
    connect(&engine, &BatchEngine::runningChanged, this, [this](bool running) {
        if (running)
            beginBatch();
    });
    connect(&engine, &BatchEngine::progress, this,
            [this](qsizetype index, qsizetype, const QString &entry) {
                m_position = index + 1;
                m_typed = entry.trimmed();
            });
    connect(&engine, &BatchEngine::entryWritten, this, &HistoryRecorder::judge);
    connect(&engine, &BatchEngine::finished, this, &HistoryRecorder::endBatch);
}

HistoryRecorder::~HistoryRecorder()
{
    if (m_store.isOpen())
        m_store.flush();
}

bool HistoryRecorder::useHistory(const QString &path)
{
    m_store.close();
    if (path.isEmpty())
        return true;
    if (m_store.open(path))
        return true;
    emit historyFailed(m_store.errorString() + u"; the batch goes on without history"_s);
    return false;
}

void HistoryRecorder::dropHistory()
{
    emit historyFailed(m_store.errorString() + u"; the batch goes on without history"_s);
    m_store.close();
    m_run = 0;
}

void HistoryRecorder::beginBatch()
{
    m_tally = {};
    m_rows.clear();
    m_position = 0;
    m_typed.clear();
    m_run = 0;
    if (!m_store.isOpen())
        return;
    m_run = m_store.beginRun(commandName(m_engine.command()), m_program, QDateTime::currentDateTimeUtc());
    if (!m_run)
        dropHistory();
}

void HistoryRecorder::judge(const BatchEntryReport &report)
{
    // The entry as typed; the engine's progress names it before its report.
    const QString typed = entryAddress(m_typed) == report.address ? m_typed : report.address;
    bool lookupFailed = false;
    std::optional<PreviousRecord> previous;
    // The typed entry and the fetched address share one key.
    const QString key = m_run ? historyKey(report.address) : QString();
    if (m_run)
        previous = m_store.previousRecord(key, m_run, &lookupFailed);
    if (lookupFailed)
        dropHistory();
    const EntryVerdict verdict = judgeEntry(report, previous, m_run != 0, m_watchWords);
    m_tally.count(verdict.problems);

    if (m_run) {
        HistoryEntry entry;
        entry.run = m_run;
        entry.position = m_position;
        entry.address = typed;
        entry.key = key;
        entry.finalUrl = report.finalUrl;
        entry.status = report.status;
        entry.title = report.info.title;
        entry.keywords = report.info.keywords;
        entry.description = report.info.description;
        entry.charset = report.charset;
        entry.error = report.error;
        entry.elapsedMs = report.elapsedMs;
        entry.bytes = report.bytes;
        entry.when = QDateTime::currentDateTimeUtc();
        entry.problems = verdict.problems;
        entry.changed = verdict.changed;
        if (!m_store.addEntry(std::move(entry)))
            dropHistory();
        else if (m_store.pendingEntries() > 0 && !m_flushTimer.isActive())
            m_flushTimer.start();
    }
    if (m_keepRows) {
        m_rows.append({typed, report.address, report.status, report.info.title, report.info.keywords,
                       report.info.description, verdict.problems, verdict.changed,
                       previous ? previous->title : QString(), report.elapsedMs});
    }
    emit entryJudged(report, verdict);
}

void HistoryRecorder::endBatch(const BatchEnd &end)
{
    m_flushTimer.stop();
    if (m_run && !m_store.endRun(m_run, outcomeName(end.outcome), QDateTime::currentDateTimeUtc()))
        dropHistory();
    m_run = 0;
}

} // namespace mirelo
