/*
 * Reads configuration files and expands include patterns for the server readers. readFile refuses
 * directories and other non-regular files before opening, and readText decodes the bytes as UTF-8.
 * glob expands a path pattern one directory level at a time. The error builders place a failure at
 * the including directive, or at the file itself when the place is empty. IncludeChain keeps the
 * stack of files being read, keyed by canonical path so that two spellings of one file count as
 * one, and bindings crosses endpoints with host names into unique address:port:host strings.
 */
#include "configfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace mirelo::config {

std::optional<QByteArray> readFile(const QString &path, QString &error)
{
    // Opening a directory succeeds on some systems; reading it never does.
    const QFileInfo info(path);
    if (info.isDir()) {
        error = u"is a directory"_s;
        return std::nullopt;
    }
    // A path that does not exist passes this check, so the reason for it then comes from open.
    if (info.exists() && !info.isFile()) {
        error = u"is not a regular file"_s;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got even after a read error, so the device error is checked
    // separately; without this check a partly read file would be parsed.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

std::optional<QString> readText(const QString &path, QString &error)
{
    const std::optional<QByteArray> bytes = readFile(path, error);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not valid UTF-8 do not make this fail; they are decoded with replacement
    // characters.
    return QString::fromUtf8(*bytes);
}

bool hasWildcard(const QString &path)
{
    // A lone '[' is enough, so a literal bracket in a path makes the path count as a pattern.
    return path.contains(u'*') || path.contains(u'?') || path.contains(u'[');
}

QStringList glob(const QString &pattern)
{
    // Part by part: each part with a wildcard is matched against the entries
    // of the directories found so far.
    const QStringList parts = QDir::fromNativeSeparators(pattern).split(u'/');
    QStringList found{parts.front()}; // empty for an absolute pattern
    // The loop stops once no candidate is left, so a pattern with no match returns an empty list,
    // not the pattern itself.
    for (qsizetype i = 1; i < parts.size() && !found.isEmpty(); ++i) {
        const QString &part = parts[i];
        const bool last = i + 1 == parts.size();
        QStringList next;
        for (const QString &base : std::as_const(found)) {
            if (!hasWildcard(part)) {
                const QString path = base + u'/' + part;
                // A literal part in the middle must be a directory to descend into; the last part
                // may be any existing entry.
                if (last ? QFileInfo::exists(path) : QFileInfo(path).isDir())
                    next.append(path);
                continue;
            }
            // As in a shell, only a pattern that starts with a dot matches names that do.
            QDir::Filters filters = QDir::CaseSensitive | QDir::NoDotAndDotDot | QDir::System
                    | (last ? QDir::AllEntries : QDir::Dirs);
            if (part.startsWith(u'.'))
                filters |= QDir::Hidden;
            // An empty base stands for the root of an absolute pattern.
            const QDir dir(base.isEmpty() ? u"/"_s : base);
            // Matches within one directory come sorted by name, so the result is ordered by the
            // earlier parts first and then by name.
            for (const QString &name : dir.entryList({part}, filters, QDir::Name))
                next.append(base + u'/' + name);
        }
        found = next;
    }
    return found;
}

ConfigError unreadable(const QString &path, const Place &includedAt, const QString &reason)
{
    if (includedAt.file.isEmpty())
        return {path, 0, u"cannot read: "_s + reason};
    return {includedAt.file, includedAt.line, u"cannot read \""_s + path + u"\": "_s + reason};
}

ConfigError includeCycle(const QString &path, const Place &includedAt)
{
    return {includedAt.file, includedAt.line, u"include cycle: \""_s + path + u"\" is already being read"_s};
}

ConfigError tooManyFiles(const QString &path, const Place &includedAt)
{
    return {includedAt.file, includedAt.line,
            u"more than %1 configuration files: \"%2\" is not read"_s.arg(IncludeChain::MaxFiles).arg(path)};
}

bool IncludeChain::enter(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist, so such a path is keyed as
    // written.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString key = canonical.isEmpty() ? path : canonical;
    // This searches only the files currently nested, not every file read so far, so the same file
    // may be included again once it has been left.
    if (m_files.contains(key))
        return false;
    m_files.append(key);
    return true;
}

void IncludeChain::leave()
{
    // Precondition: a matching enter returned true; readConfigFile returns before leave when enter
    // fails.
    m_files.removeLast();
}

QStringList bindings(const QList<Endpoint> &endpoints, QStringList hosts)
{
    // With no hosts, one empty host still gives one binding per endpoint: an endpoint with an
    // empty address and port "80" gives ":80:".
    if (hosts.isEmpty())
        hosts.append(QString());
    QStringList bindings;
    for (const Endpoint &endpoint : endpoints) {
        for (const QString &host : std::as_const(hosts)) {
            const QString binding = endpoint.address + u':' + endpoint.port + u':' + host;
            // Duplicates are dropped and the first-seen order is kept.
            if (!bindings.contains(binding))
                bindings.append(binding);
        }
    }
    return bindings;
}

} // namespace mirelo::config
