#pragma once

#include "sitedirectory.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mirelo {

struct ConfiguredSites;

// The host names of this machine's web sites, and why there are none when
// their configuration could not be read.
struct LocalSites final
{
    QStringList names;
    QString error; // "file:line: what"; empty when the configuration was read
};

// The host names of this machine's web sites (nginx, Apache httpd, IIS, read
// from their configuration files below root), in directory order. Any part
// of the configuration that cannot be read empties the list and is the
// error; a machine without a web server has no names and no error.
LocalSites readLocalSites(const QString &root = QStringLiteral("/"));

// The same, from sites already read.
LocalSites readLocalSites(const ConfiguredSites &sites);

// The host names of the sites in the given directory, in directory order;
// empty when there are none or anything failed.
QStringList GetAllSites(SiteDirectory &directory);

// The bindings of the named site; none when the site cannot be got or its
// bindings cannot be read.
std::optional<QStringList> GetSiteBindings(SiteDirectory &directory, const QString &name);

} // namespace mirelo
