#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace mirelo {

// A file written one whole record at a time: the entries of the result file,
// the JSON lines. A record that the system takes only in part (a full disk,
// a file size limit) is cut off again, so that the file ends with the last
// whole record and a later append starts cleanly. A pipe or a terminal
// cannot be cut back; whatever of the record reached it stays.
class RecordFile final
{
public:
    enum Mode { Append, Replace };

    bool open(const QString &path, Mode mode);
    // Writes the record whole or not at all; errorString() says why not.
    bool append(QByteArrayView record);
    // Cuts the last record that append() wrote off again.
    bool takeBackLast();
    // Empties the file (a pipe or a terminal stays as it is).
    bool clear();
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    qint64 size() const { return m_file.size(); }
    QString path() const { return m_file.fileName(); }
    // The system's reason for the last failure ("No space left on device").
    QString errorString() const { return m_error; }

private:
    bool cutBackTo(qint64 size);

    QFile m_file;
    bool m_regular = false;
    qint64 m_lastStart = -1;
    QString m_error;
};

} // namespace mirelo
