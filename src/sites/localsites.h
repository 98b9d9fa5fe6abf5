#pragma once

#include "sitedirectory.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mirelo {

// The host names of this machine's web sites, each followed by ",";
// empty when there are none or anything failed.
QString GetAllSites();

// The same, read from the given directory.
QString GetAllSites(SiteDirectory &directory);

// The bindings of the named site; none when the site cannot be got or its
// bindings cannot be read.
std::optional<QStringList> GetSiteBindings(SiteDirectory &directory, const QString &name);

// What a click on Command1 makes of the list: the names, one per CR LF line,
// in front of the old text; the old text unchanged when there are none.
QString prependSiteNames(const QString &siteList, const QString &oldText);

// The names of a GetAllSites list, one per entry, for printing.
QStringList siteNames(const QString &siteList);

// The sites of every web server configured on this machine (nginx, Apache
// httpd, IIS), read from their configuration files.
std::unique_ptr<SiteDirectory> systemSiteDirectory();

} // namespace mirelo
