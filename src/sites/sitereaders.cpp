#include "sitereaders.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace mirelo {

ConfiguredSites readSystemSites()
{
    QList<ConfiguredSites> servers;
    servers.append(readNginxSites(u"/etc/nginx"_s));
    if (QFile::exists(u"/etc/apache2/apache2.conf"_s))
        servers.append(readApacheSites(u"/etc/apache2"_s));
    else
        servers.append(readApacheSites(u"/etc/httpd"_s));
#ifdef Q_OS_WIN
    const QString windir = qEnvironmentVariable("windir");
    if (!windir.isEmpty())
        servers.append(readIisSites(QDir(windir).filePath(u"system32/inetsrv/config"_s)));
#endif

    QList<ConfiguredSite> sites;
    for (const ConfiguredSites &server : std::as_const(servers)) {
        if (!server)
            return std::nullopt;
        sites.append(*server);
    }
    return sites;
}

} // namespace mirelo
