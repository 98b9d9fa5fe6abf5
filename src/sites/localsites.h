#pragma once

#include <QString>

namespace mirelo {

// The host names of this machine's web sites, each followed by ",";
// empty when there are none or anything failed.
QString GetAllSites();

// What a click on Command1 makes of the list: the names, one per CR LF line,
// in front of the old text; the old text unchanged when there are none.
QString prependSiteNames(const QString &siteList, const QString &oldText);

} // namespace mirelo
