/*
 * Follows a batch engine through its signals. A start (runningChanged true) begins a run, and
 * progress notes the position and the typed entry. Each entryWritten is judged into a verdict and
 * a tally, and finished ends the run. Judged rows wait in m_pending and go to the writer by the
 * thousand, or when a single-shot timer fires. expectBatch must come before the engine starts, so
 * that the list goes with beginRun; without it each progress step asks the writer to look up its
 * entry. A history failure is told once per useHistory.
 */
#include "historyrecorder.h"

#include "batchtext.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Rows kept in memory are handed to the writer by the transaction's worth,
// and at the latest this long after the first.
constexpr qsizetype RowsPerWrite = 1000;
// The timer starts with the first waiting row, so a row waits at most this long before
// writePending hands it over.
constexpr int FlushDelayMs = 2000;

} // namespace

void ProblemTally::count(const QStringList &problems)
{
    // Each call counts one address; each code in the list is counted, and a code listed twice
    // counts twice.
    ++addresses;
    if (isProblemSite(problems))
        ++withProblems;
    for (const QString &code : problems)
        ++codes[code];
}

QString summaryLine(const ProblemTally &tally)
{
    QString line = u"%1 addresses, %2 with problems"_s.arg(tally.addresses).arg(tally.withProblems);
    QStringList counts;
    // The fixed order of problemCodes() gives the order of the counts; codes with a zero count, or
    // not among those codes, are left out.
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
    connect(&m_flushTimer, &QTimer::timeout, this, &HistoryRecorder::writePending);
    // Sent from the writer's thread: told here, between two events.
    connect(&m_writer, &HistoryWriter::failed, this, &HistoryRecorder::reportFailure);
    connect(&m_writer, &HistoryWriter::runEnded, this, [this](bool written) {
        if (written)
            emit historyWritten();
    });
    // Only the start is followed here; the end arrives through finished.
    connect(&engine, &BatchEngine::runningChanged, this, [this](bool running) {
        if (running)
            beginBatch();
    });
    // A refused start drops the expected list, so that the next start does not take it.
    connect(&engine, &BatchEngine::refused, this, [this] { m_expectedList.clear(); });
    connect(&engine, &BatchEngine::progress, this,
            [this](qsizetype index, qsizetype, const QString &entry) {
                // The index is zero-based and m_position one-based; judge looks up m_position - 1.
                m_position = index + 1;
                m_typed = entry.trimmed();
                // The previous record is looked up turn by turn only when recording with no list
                // expected.
                if (m_recording && !m_listKnown)
                    m_writer.lookUp(index, entry);
            });
    connect(&engine, &BatchEngine::entryWritten, this, &HistoryRecorder::judge);
    connect(&engine, &BatchEngine::finished, this, &HistoryRecorder::endBatch);
}

HistoryRecorder::~HistoryRecorder()
{
    // Hands the rows still waiting to the writer.
    writePending();
}

bool HistoryRecorder::useHistory(const QString &path, int busyTimeoutMs)
{
    // The flag is reset, so a failure of the new history is told again.
    m_writer.close();
    m_failureReported = false;
    // An empty path records nothing and counts as success.
    if (path.isEmpty())
        return true;
    if (m_writer.open(path, busyTimeoutMs))
        return true;
    reportFailure();
    return false;
}

void HistoryRecorder::expectBatch(const BatchPlan &plan)
{
    // A start while a batch runs is refused without a word: nothing to expect.
    if (!m_engine.isRunning())
        m_expectedList = plan.list;
}

void HistoryRecorder::waitForHistory()
{
    m_writer.waitForEnd();
    reportFailure();
}

void HistoryRecorder::reportFailure()
{
    const QString failure = m_writer.failure();
    // Each failure is told once, until the next useHistory.
    if (failure.isEmpty() || m_failureReported)
        return;
    m_failureReported = true;
    emit historyFailed(failure + u"；查询照常进行，但不记入历史记录"_s);
}

void HistoryRecorder::beginBatch()
{
    m_tally = {};
    m_position = 0;
    m_typed.clear();
    // The expected list is taken, so it serves this one start only.
    const QString list = std::exchange(m_expectedList, QString());
    // Recording is decided at the start: a history opened during a batch is used from the next
    // one.
    m_recording = m_writer.isOpen();
    m_listKnown = !list.isEmpty();
    if (m_recording)
        m_writer.beginRun(commandName(m_engine.command()), m_program, QDateTime::currentDateTimeUtc(), list);
}

void HistoryRecorder::judge(const BatchEntryReport &report)
{
    // The entry as typed; the engine's progress names it before its report.
    const QString typed = entryAddress(m_typed) == report.address ? m_typed : report.address;
    PreviousLookup previous;
    if (m_recording) {
        previous = m_writer.previous(m_position - 1);
        // A failure on the writer's thread is told before the entry it
        // leaves without history.
        if (!previous.consulted) {
            // The rest of the batch is left out of the history, while every row is still judged
            // without it.
            m_recording = false;
            reportFailure();
        }
    }
    // Without history, consulted is false and the record is empty.
    const EntryVerdict verdict = judgeEntry(report, previous.record, previous.consulted, m_watchWords);
    m_tally.count(verdict.problems);

    if (m_recording) {
        HistoryEntry entry;
        entry.position = m_position;
        entry.address = typed;
        entry.finalUrl = report.finalUrl;
        entry.status = report.status;
        // Cut now: up to a thousand rows wait here for their write.
        entry.title = historyField(report.info.title);
        entry.keywords = historyField(report.info.keywords);
        entry.description = historyField(report.info.description);
        entry.charset = report.charset;
        entry.error = report.error;
        entry.elapsedMs = report.elapsedMs;
        entry.bytes = report.bytes;
        entry.when = QDateTime::currentDateTimeUtc();
        entry.problems = verdict.problems;
        entry.changed = verdict.changed;
        entry.scriptHosts = report.signs.scriptHosts;
        entry.viewsJson = viewsJsonText(report).toUtf8();
        entry.previous = previous.record; // released on the writer's thread, which made it
        m_pending.append(std::move(entry));
        // A full thousand rows is written at once; otherwise the running timer bounds the wait.
        if (m_pending.size() >= RowsPerWrite)
            writePending();
        else if (!m_flushTimer.isActive())
            m_flushTimer.start();
    }
    // Emitted for every row, recorded or not.
    emit reportRowJudged({typed, report.address, report.status, report.info.title, report.info.keywords,
                          report.info.description, verdict.problems, verdict.changed,
                          previous.record ? previous.record->title : QString(), report.elapsedMs, report.finalUrl,
                          report.failure, report.error});
    emit entryJudged(report, verdict);
}

void HistoryRecorder::writePending()
{
    // Stopping the timer keeps a pending timeout from firing after the rows have just been handed
    // over.
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    // The exchange leaves m_pending empty, and the reserve readies it for the next thousand.
    m_writer.write(std::exchange(m_pending, {}));
    m_pending.reserve(RowsPerWrite);
}

void HistoryRecorder::endBatch(const BatchEnd &end)
{
    writePending();
    // The run is also ended when recording stopped after a failed lookup while the writer stayed
    // open.
    if (m_recording || m_writer.isOpen())
        m_writer.endRun(outcomeName(end.outcome), QDateTime::currentDateTimeUtc());
    m_recording = false;
    reportFailure();
}

} // namespace mirelo
