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
// configuration that includes itself, so the readers refuse it too.
class IncludeChain final
{
public:
    // False when the file is already being read.
    bool enter(const QString &path);
    void leave();

private:
    QStringList m_files;
};

// Reads one configuration file of a server: enters it in the chain, parses
// its text with Parser and hands the directives to walk, which may read the
// files it includes; a cycle, an unreadable file or a parse error goes to
// fail instead. includedAt: the include that names the file, none for the
// main one. Returns what walk or fail returns.
template<typename Parser, typename Walk, typename Fail>
bool readConfigFile(IncludeChain &chain, const QString &path, const Place &includedAt, Walk walk, Fail fail)
{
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
