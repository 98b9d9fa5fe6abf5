#include "localsites.h"

namespace mirelo {

QString GetAllSites()
{
    return {};
}

QString prependSiteNames(const QString &siteList, const QString &oldText)
{
    QString names = siteList;
    names.replace(u',', QStringLiteral("\r\n"));
    return names + oldText;
}

} // namespace mirelo
