#include "historywriter.h"

#include "batchtext.h"
#include "lookahead.h"
#include "pagetext.h"

#include <QThread>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// The history is extra: where its thread and the batch's want the same
// processor, the batch's goes first. Not so low that a busy machine could
// starve it: the batch waits for its lookups.
void yieldToTheBatch()
{
#ifdef Q_OS_LINUX
    // Qt's priorities do nothing under Linux's ordinary scheduling; a
    // thread's nice value is its own there. Ten above the program's own.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        setpriority(PRIO_PROCESS, self, std::min(nice + 10, 19));
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

// The entries of a list's text from from on, at most count, as split() at
// CR LF gives them: an entry after the last line break too. from moves past
// them; -1 once past the text's end.
QStringList entriesOf(const QString &text, qsizetype &from, qsizetype count)
{
    QStringList entries;
    while (from >= 0 && entries.size() < count) {
        const qsizetype end = text.indexOf(u"\r\n", from);
        entries << text.sliced(from, (end < 0 ? text.size() : end) - from);
        from = end < 0 ? -1 : end + 2;
    }
    return entries;
}

} // namespace

HistoryWriter::HistoryWriter(QObject *parent)
    : QObject(parent)
    , m_thread(QThread::create([this] { work(); }))
{
    m_thread->setObjectName(u"history"_s);
    m_thread->start();
    // The last rows of a batch are released on the thread that made them.
    connect(this, &HistoryWriter::runEnded, this, [this] { takeWritten(); });
}

HistoryWriter::~HistoryWriter()
{
    close();
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread->wait();
}

bool HistoryWriter::open(const QString &path, int busyTimeoutMs)
{
    close();
    postAndWait([this, path, busyTimeoutMs] {
        const bool opened = m_store.open(path, busyTimeoutMs);
        const std::lock_guard lock(m_mutex);
        m_open = opened;
        m_failure = opened ? QString() : m_store.errorString();
    });
    return isOpen();
}

void HistoryWriter::close()
{
    postAndWait([this] {
        m_store.close();
        m_run = 0;
        m_keys.clear();
        const std::lock_guard lock(m_mutex);
        m_open = false;
        m_failure.clear();
        stopLookups();
    });
}

bool HistoryWriter::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_open;
}

QString HistoryWriter::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

void HistoryWriter::beginRun(const QString &command, const QString &program, const QDateTime &started,
                             const QString &list)
{
    {
        const std::lock_guard lock(m_mutex);
        m_asked = -1;
    }
    const quint64 job = post([this, command, program, started, list] {
        m_keys.clear();
        if (!m_store.isOpen())
            return;
        m_run = m_store.beginRun(command, program, started);
        if (!m_run) {
            fail();
            return;
        }
        // Split as the engine splits it, a piece at a time as the lookups go.
        QString text = commasToLineBreaks(list);
        const std::lock_guard lock(m_mutex);
        stopLookups();
        m_lookupText = std::move(text);
        m_lookupFrom = list.isEmpty() ? -1 : 0;
    });
    const std::lock_guard lock(m_mutex);
    m_lookupJob = job;
}

void HistoryWriter::lookUp(qsizetype index, const QString &entry)
{
    const quint64 job = post([this, index, entry] {
        if (!m_store.isOpen() || !m_run)
            return;
        FoundRecords found = lookUpEntries(index, {entry});
        const qsizetype bytes = bytesOf(found);
        const std::lock_guard lock(m_mutex);
        if (!found.isEmpty()) {
            m_found.push_back(std::move(found));
            m_heldBytes += bytes;
        }
    });
    const std::lock_guard lock(m_mutex);
    m_lookupJob = job;
}

PreviousLookup HistoryWriter::previous(qsizetype index)
{
    std::unique_lock lock(m_mutex);
    // The rows written meanwhile are no reason to wait.
    const quint64 asked = m_lookupJob;
    const bool wasDue = lookupDue();
    m_asked = index;
    if (!wasDue && lookupDue())
        m_changed.notify_all();
    // Not looked up and never to be: an entry the batch's list does not hold.
    const auto pending = [&] {
        return m_done < asked || (index >= m_lookedUp && (index < m_lookupNext || m_lookupFrom >= 0));
    };
    m_changed.wait(lock, [&] { return !m_open || recordsOf(index) != m_found.end() || !pending(); });
    PreviousLookup lookup;
    if (const auto records = recordsOf(index); m_open && records != m_found.end()) {
        lookup.consulted = true;
        lookup.record = records->take(index);
        if (lookup.record)
            m_heldBytes -= Lookahead::bytesOf(*lookup.record);
        if (records->isEmpty())
            m_found.erase(records);
    }
    return lookup;
}

// Each thread releases what it made. glibc's malloc gives a thread an arena
// of its own; a block released on another thread takes that arena's lock and
// misses its owner's caches, and with the batch's thread making a row's texts
// and this one a record's, both threads ran measurably slower. The rows come
// back to the batch's thread with its next write() or endRun().
void HistoryWriter::write(QList<HistoryEntry> rows)
{
    const QList<HistoryEntry> written = takeWritten(); // released on leaving
    post([this, rows = std::move(rows)]() mutable {
        if (!m_store.isOpen() || !m_run)
            return;
        for (HistoryEntry &row : rows) {
            row.run = m_run;
            // Made when the entry was looked up; the store makes those missing.
            row.key = m_keys.take(row.position - 1);
        }
        QList<HistoryEntry> made = rows; // the same rows, their data shared
        if (!m_store.writeEntries(std::move(rows)))
            fail();
        for (HistoryEntry &row : made) {
            row.key = QString();
            row.previous.reset();
        }
        const std::lock_guard lock(m_mutex);
        if (m_written.isEmpty())
            m_written = std::move(made);
        else
            m_written.append(std::move(made));
    });
}

QList<HistoryEntry> HistoryWriter::takeWritten()
{
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_written, {});
}

void HistoryWriter::endRun(const QString &outcome, const QDateTime &ended)
{
    {
        const std::lock_guard lock(m_mutex);
        stopLookups();
    }
    // The batch's thread may be a window's: it never waits for the history.
    const quint64 job = post([this, outcome, ended] {
        m_keys.clear();
        const qint64 run = std::exchange(m_run, 0);
        const bool written = m_store.isOpen() && run && m_store.endRun(run, outcome, ended);
        if (m_store.isOpen() && run && !written)
            fail();
        m_ended = written ? run : 0;
        emit runEnded(written);
    });
    {
        const std::lock_guard lock(m_mutex);
        m_endJob = job;
    }
    // Once the end is told: the window reads the history meanwhile. A prune
    // that finds the history locked is done after a later batch.
    post([this, retention = m_retention, ended] {
        if (!m_store.isOpen())
            return;
        if (const qint64 run = std::exchange(m_ended, 0))
            m_store.prune(run, retention, ended);
        m_store.checkpoint();
    });
}

void HistoryWriter::waitForEnd()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done >= m_endJob; });
    }
    takeWritten(); // the last rows, released here
}

quint64 HistoryWriter::post(Job job)
{
    const std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    m_changed.notify_all();
    return ++m_posted;
}

void HistoryWriter::postAndWait(Job job)
{
    const quint64 number = post(std::move(job));
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_done >= number; });
}

// The writer's thread: the jobs in their order, and the lookups of the
// running batch's list whenever the turns come near them.
void HistoryWriter::work()
{
    yieldToTheBatch();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_jobs.empty() || lookupDue(); });
        if (lookupDue()) {
            // The list is split and looked up with the mutex released: the
            // batch's thread asks for a record at every turn.
            const qsizetype first = m_lookupNext;
            const QString text = m_lookupText;
            qsizetype from = m_lookupFrom;
            const quint64 generation = m_lookupGeneration;
            lock.unlock();
            const QStringList entries = entriesOf(text, from, Lookahead::pieceSize(first, m_recordBytes));
            lock.lock();
            if (generation != m_lookupGeneration)
                continue;
            m_lookupFrom = from;
            m_lookupNext += entries.size();
            lock.unlock();
            FoundRecords found = lookUpEntries(first, entries);
            const qsizetype bytes = bytesOf(found);
            lock.lock();
            if (generation == m_lookupGeneration) {
                if (!found.isEmpty()) {
                    m_recordBytes = bytes / found.size();
                    m_heldBytes += bytes;
                    m_found.push_back(std::move(found));
                }
                m_lookedUp = first + entries.size();
            }
        } else if (!m_jobs.empty()) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++m_done;
        } else {
            return;
        }
        m_changed.notify_all();
    }
}

bool HistoryWriter::lookupDue() const
{
    return m_lookupFrom >= 0 && Lookahead::due(m_asked, m_lookupNext, m_heldBytes);
}

std::deque<HistoryWriter::FoundRecords>::iterator HistoryWriter::recordsOf(qsizetype index)
{
    return std::find_if(m_found.begin(), m_found.end(),
                        [index](const FoundRecords &records) { return records.contains(index); });
}

void HistoryWriter::stopLookups()
{
    m_lookupText.clear();
    m_lookupFrom = -1;
    m_lookupNext = 0;
    m_lookedUp = 0;
    ++m_lookupGeneration;
    m_found.clear();
    m_heldBytes = 0;
}

HistoryWriter::FoundRecords HistoryWriter::lookUpEntries(qsizetype first, const QStringList &entries)
{
    QStringList keys;
    QList<qsizetype> places;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (isBlank(entries[i]))
            continue; // never queried
        const QString key = historyKey(entries[i]);
        m_keys.insert(first + i, key);
        keys << key;
        places << first + i;
    }
    bool failed = false;
    QList<std::optional<PreviousRecord>> records = m_store.previousRecords(keys, m_run, &failed);
    if (failed) {
        fail();
        return {};
    }
    FoundRecords found;
    found.reserve(places.size());
    for (qsizetype i = 0; i < places.size(); ++i)
        found.emplace(places[i], std::move(records[i]));
    return found;
}

qsizetype HistoryWriter::bytesOf(const FoundRecords &found)
{
    qsizetype bytes = 0;
    for (const std::optional<PreviousRecord> &record : found) {
        if (record)
            bytes += Lookahead::bytesOf(*record);
    }
    return bytes;
}

void HistoryWriter::fail()
{
    const QString message = m_store.errorString();
    m_store.close();
    m_run = 0;
    m_keys.clear();
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
        m_failure = message;
        stopLookups();
    }
    m_changed.notify_all();
    emit failed();
}

} // namespace mirelo
