/*
 * Writes the entries not queried to the --remaining file, or to err when the file refuses them.
 */
#include "remainingfile.h"

#include <QTextStream>

namespace mirelo {

bool RemainingFile::keep(const QStringList &entries, QTextStream &err)
{
    QByteArray lines;
    for (const QString &entry : entries)
        lines += entry.toUtf8() + '\n';
    // Both calls must succeed. On either failure each entry goes to err, and the file is closed
    // either way.
    if (m_file.clear() && m_file.append(lines)) {
        m_file.close();
        return true;
    }
    err << "mirelo-batch: cannot write \"" << m_file.path() << "\": " << m_file.errorString()
        << "; the addresses not queried follow\n";
    for (const QString &entry : entries)
        err << entry << '\n';
    err.flush();
    m_file.close();
    return false;
}

} // namespace mirelo
