#pragma once

#include "recordfile.h"

#include <QStringList>

class QTextStream;

namespace mirelo {

// The file of --remaining: opened before anything is fetched, so that a
// path that cannot be written stops mirelo-batch before it starts; its
// content stays until the batch ends.
class RemainingFile final
{
public:
    // Creates the file when it is missing; false with errorString() when it
    // cannot be written.
    bool open(const QString &path) { return m_file.open(path, RecordFile::Append); }
    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_file.errorString(); }

    // Replaces the content with the entries, one per line (none: empty).
    // When the file does not take them all, it is left empty and they go to
    // err instead, one per line after a message, so that none is lost.
    // False then.
    bool keep(const QStringList &entries, QTextStream &err);

private:
    RecordFile m_file;
};

} // namespace mirelo
