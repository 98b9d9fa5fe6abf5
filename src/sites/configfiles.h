#pragma once

#include "sitereaders.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// File handling shared by the configuration readers.
namespace mirelo::config {

// The contents of a regular file; none when it cannot be read, with the
// reason in error.
std::optional<QByteArray> readFile(const QString &path, QString &error);

// The same as UTF-8 text.
std::optional<QString> readText(const QString &path, QString &error);

bool hasWildcard(const QString &path);

// The paths that a shell pattern (*, ? and [...] in any part of the path)
// matches, sorted, as the servers expand their include patterns.
QStringList glob(const QString &pattern);

// Where a directive stands.
struct Place final
{
    QString file;
    int line = 0;
};

// A file that cannot be read, told at the include that names it, or at the
// file itself when nothing includes it (an empty place).
ConfigError unreadable(const QString &path, const Place &includedAt, const QString &reason);

// A file included while it is being read, told at the include.
ConfigError includeCycle(const QString &path, const Place &includedAt);

// The files being read, outermost first. Servers refuse (or never finish) a
// configuration that includes itself, so the readers refuse it too. It also
// counts the files read: includes that fan out can name more files than
// any server has, and past MaxFiles the whole configuration is refused.
class IncludeChain final
{
public:
    static constexpr int MaxFiles = 10000;

    // False when the file is already being read.
    bool enter(const QString &path);
    void leave();

    // Counts one more file read; false once there are more than MaxFiles.
    bool count() { return ++m_read <= MaxFiles; }
    bool isFull() const { return m_read > MaxFiles; }

private:
    QStringList m_files;
    int m_read = 0;
};

// Past the count of files, told at the include.
ConfigError tooManyFiles(const QString &path, const Place &includedAt);

// Reads one configuration file of a server: enters it in the chain, parses
// its text with Parser and hands the directives to walk, which may read the
// files it includes; a cycle, an unreadable file or a parse error goes to
// fail instead, as does a file past the count. includedAt: the include that names the file, none for the
// main one. Returns what walk or fail returns.
template<typename Parser, typename Walk, typename Fail>
bool readConfigFile(IncludeChain &chain, const QString &path, const Place &includedAt, Walk walk, Fail fail)
{
    if (!chain.count())
        return fail(tooManyFiles(path, includedAt));
    if (!chain.enter(path))
        return fail(includeCycle(path, includedAt));
    QString reason;
    const std::optional<QString> text = readText(path, reason);
    bool ok = false;
    if (!text) {
        ok = fail(unreadable(path, includedAt, reason));
    } else {
        Parser parser(*text);
        const auto directives = parser.parse();
        ok = directives ? walk(*directives) : fail(ConfigError{path, parser.errorLine(), parser.error()});
    }
    chain.leave();
    return ok;
}

// Where a site listens.
struct Endpoint final
{
    QString address; // empty: every address
    QString port;
};

// "address:port:host" for every endpoint and every host, endpoint by
// endpoint, each binding once; no hosts give an empty host header.
QStringList bindings(const QList<Endpoint> &endpoints, QStringList hosts);

} // namespace mirelo::config
