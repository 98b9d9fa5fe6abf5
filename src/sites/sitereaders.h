#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

// Web-server configurations read as sites with bindings
// "address:port:host-header", an empty address meaning every address.
// The readers only read files; they never run a server.

struct ConfiguredSite final
{
    // Site names are unique across all servers, since a site is got back by
    // its name: nginx and Apache sites are numbered from 1 in configuration
    // order ("nginx:1", "apache:2"); IIS sites keep their own name, which IIS
    // keeps unique, behind "iis:" ("iis:Default Web Site").
    QString name;
    std::optional<QStringList> bindings; // none: its configuration is broken
};

// A server's sites in configuration order. Empty when the server has no
// configuration there; none when its configuration cannot be read as a whole.
using ConfiguredSites = std::optional<QList<ConfiguredSite>>;

// prefix/nginx.conf and its includes, relative to prefix.
ConfiguredSites readNginxSites(const QString &prefix);

// serverRoot/apache2.conf (Debian) or serverRoot/conf/httpd.conf (Red Hat)
// and its includes, relative to serverRoot.
ConfiguredSites readApacheSites(const QString &serverRoot);

// configDir/applicationHost.config.
ConfiguredSites readIisSites(const QString &configDir);

// The sites of every server configured in the system's usual places.
ConfiguredSites readSystemSites();

} // namespace mirelo
