#include "sitereaders.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// MIRELO_SITES_ROOT names a directory that stands in for "/" when the
// configuration files are looked for, so that tests can point the readers
// at a tree of their own. It only moves where configuration is read.
QString systemPath(const QString &path)
{
    const QString root = qEnvironmentVariable("MIRELO_SITES_ROOT");
    return root.isEmpty() ? path : QDir::cleanPath(root + path);
}

} // namespace

QString ConfigError::toString() const
{
    if (line <= 0)
        return file + u": "_s + what;
    return file + u':' + QString::number(line) + u": "_s + what;
}

ConfiguredSites readSystemSites()
{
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
        if (server.error)
            return {{}, server.error};
        all.sites.append(server.sites);
    }
    return all;
}

} // namespace mirelo
