#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// File handling shared by the configuration readers.
namespace mirelo::config {

// The text of a regular file; none when it cannot be read.
std::optional<QString> readText(const QString &path);

bool hasWildcard(const QString &path);

// The paths that a shell pattern (*, ? and [...] in any part of the path)
// matches, sorted, as the servers expand their include patterns.
QStringList glob(const QString &pattern);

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
