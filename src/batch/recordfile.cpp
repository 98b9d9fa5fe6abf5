#include "recordfile.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace mirelo {

bool RecordFile::open(const QString &path, Mode mode)
{
    m_file.setFileName(path);
    m_lastStart = -1;
    // Unbuffered: a record goes to the system as one write, and a failed one
    // leaves the system's reason in errorString().
    const QIODevice::OpenMode how = QIODevice::WriteOnly | QIODevice::Unbuffered
            | (mode == Append ? QIODevice::Append : QIODevice::Truncate);
    if (!m_file.open(how)) {
        m_error = m_file.errorString();
        return false;
    }
    m_regular = QFileInfo(path).isFile();
    return true;
}

bool RecordFile::append(QByteArrayView record)
{
    const qint64 start = m_regular ? m_file.size() : 0;
    m_lastStart = -1;
    qint64 written = 0;
    // A short count is the system's way of saying that it took part: the
    // write of the rest then fails with the reason.
    while (written < record.size()) {
        const qint64 count = m_file.write(record.data() + written, record.size() - written);
        if (count <= 0) {
            const QString reason = m_file.errorString();
            if (written > 0 && !cutBackTo(start))
                m_error = reason + u"; the file could not be cut back to its last whole record: "_s + m_error;
            else
                m_error = reason;
            return false;
        }
        written += count;
    }
    m_lastStart = start;
    return true;
}

bool RecordFile::takeBackLast()
{
    if (m_lastStart < 0)
        return true;
    const qint64 start = std::exchange(m_lastStart, -1);
    return cutBackTo(start);
}

bool RecordFile::clear()
{
    m_lastStart = -1;
    return cutBackTo(0);
}

bool RecordFile::cutBackTo(qint64 size)
{
    if (!m_regular)
        return true; // a pipe or a terminal keeps what it was given
    if (m_file.resize(size))
        return true;
    m_error = m_file.errorString();
    return false;
}

void RecordFile::close()
{
    m_file.close();
    m_lastStart = -1;
}

} // namespace mirelo
