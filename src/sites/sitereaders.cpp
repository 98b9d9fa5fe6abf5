/*
 * Gathers the configured sites of nginx, Apache and, on Windows, IIS into one list, reading each
 * below a given root, and formats a configuration error as text.
 */
#include "sitereaders.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace mirelo {

QString ConfigError::toString() const
{
    if (line <= 0)
        return file + u": "_s + what;
    return file + u':' + QString::number(line) + u": "_s + what;
}

ConfiguredSites readSystemSites(const QString &root)
{
    // cleanPath folds the doubled slash, so root "/" with "/etc/nginx" gives "/etc/nginx".
    const auto systemPath = [&root](const QString &path) { return QDir::cleanPath(root + path); };
    QList<ConfiguredSites> servers;
    servers.append(readNginxSites(systemPath(u"/etc/nginx"_s)));
    if (QFile::exists(systemPath(u"/etc/apache2/apache2.conf"_s)))
        servers.append(readApacheSites(systemPath(u"/etc/apache2"_s)));
    else
        servers.append(readApacheSites(systemPath(u"/etc/httpd"_s)));
#ifdef Q_OS_WIN
    const QString windir = qEnvironmentVariable("windir");
    if (!windir.isEmpty())
        servers.append(readIisSites(QDir(windir).filePath(u"system32/inetsrv/config"_s)));
#endif

    ConfiguredSites all;
    for (const ConfiguredSites &server : std::as_const(servers)) {
        // The first server that cannot be read as a whole ends the gathering: its error comes back
        // with no sites, even those already collected.
        if (server.error)
            return {{}, server.error};
        all.sites.append(server.sites);
    }
    return all;
}

} // namespace mirelo
