#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

// Web-server configurations read as sites with bindings
// "address:port:host-header", an empty address meaning every address.
// The readers only read files; they never run a server.

// Why a configuration, or one site of it, could not be read.
struct ConfigError final
{
    QString file;
    int line = 0; // 0: the file as a whole
    QString what;

    // "file:line: what", or "file: what" for the file as a whole.
    QString toString() const;
};

struct ConfiguredSite final
{
    // Site names are unique across all servers, since a site is got back by
    // its name: nginx and Apache sites are numbered from 1 in configuration
    // order ("nginx:1", "apache:2"); IIS sites keep their own name, which IIS
    // keeps unique, behind "iis:" ("iis:Default Web Site").
    QString name;
    QStringList bindings;
    std::optional<ConfigError> error; // its own configuration is broken: no bindings
};

// A server's sites in configuration order; none when the server has no
// configuration there.
struct ConfiguredSites final
{
    QList<ConfiguredSite> sites;
    std::optional<ConfigError> error; // the configuration could not be read as a whole: no sites
};

// prefix/nginx.conf and its includes, relative to prefix.
ConfiguredSites readNginxSites(const QString &prefix);

// serverRoot/apache2.conf (Debian) or serverRoot/conf/httpd.conf (Red Hat)
// and its includes, relative to serverRoot.
ConfiguredSites readApacheSites(const QString &serverRoot);

// configDir/applicationHost.config.
ConfiguredSites readIisSites(const QString &configDir);

// The sites of every server configured in the system's usual places below
// root ("/" on a running system, a tree of its own in tests); the error of
// the first server that could not be read as a whole.
ConfiguredSites readSystemSites(const QString &root = QStringLiteral("/"));

} // namespace mirelo
