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
// from their configuration files), in directory order. Any part of the
// configuration that cannot be read empties the list and is the error; a
// machine without a web server has no names and no error.
LocalSites readLocalSites();

// The same, from sites already read.
LocalSites readLocalSites(const ConfiguredSites &sites);

// The host names of the sites in the given directory, in directory order;
// empty when there are none or anything failed.
QStringList GetAllSites(SiteDirectory &directory);

// The bindings of the named site; none when the site cannot be got or its
// bindings cannot be read.
std::optional<QStringList> GetSiteBindings(SiteDirectory &directory, const QString &name);

// What a click on Command1 makes of the list: each name followed by ",",
// every "," then a CR LF, in front of the old text; the old text unchanged
// when there are no names.
QString prependSiteNames(const QStringList &names, const QString &oldText);

} // namespace mirelo
