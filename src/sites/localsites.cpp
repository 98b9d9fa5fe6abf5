#include "localsites.h"

#include "configureddirectory.h"
#include "sitereaders.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

bool isOnlySpaces(QStringView text)
{
    for (QChar c : text) {
        if (c != u' ')
            return false;
    }
    return true;
}

// Only bindings that answer on every address give a name: the host header,
// or the port when there is no host-header part at all.
void appendHostName(QStringList &names, const QString &binding)
{
    if (binding.isEmpty() || binding.front() != u':')
        return;
    const QString rest = binding.mid(1);
    const qsizetype colon = rest.indexOf(u':');
    if (!rest.isEmpty() && colon >= 0) {
        const QString host = rest.mid(colon + 1);
        if (!isOnlySpaces(host))
            names.append(host);
    } else if (!rest.isEmpty()) {
        names.append(rest);
    }
}

} // namespace

LocalSites readLocalSites(const QString &root)
{
    return readLocalSites(readSystemSites(root));
}

LocalSites readLocalSites(const ConfiguredSites &sites)
{
    // Discovery stops at the first failure, so the directory's last one is
    // why the list is empty.
    ConfiguredDirectory directory(sites);
    LocalSites local;
    local.names = GetAllSites(directory);
    local.error = directory.failure();
    return local;
}

QStringList GetAllSites(SiteDirectory &directory)
{
    // Any failure drops everything collected so far.
    const std::unique_ptr<WebService> service = directory.bindWebService();
    if (!service)
        return {};
    const auto children = service->children();
    if (!children)
        return {};

    QStringList names;
    for (const std::unique_ptr<DirectoryChild> &child : *children) {
        const std::optional<QString> className = child->className();
        if (!className)
            return {};
        if (*className != u"IIsWebServer")
            continue;
        const std::optional<QString> name = child->name();
        if (!name || !directory.bindSiteRoot(*name))
            return {};
        const std::optional<QStringList> bindings = GetSiteBindings(directory, *name);
        if (!bindings)
            return {};
        for (const QString &binding : *bindings)
            appendHostName(names, binding);
    }
    return names;
}

std::optional<QStringList> GetSiteBindings(SiteDirectory &directory, const QString &name)
{
    const std::unique_ptr<WebService> service = directory.bindWebService();
    if (!service)
        return std::nullopt;
    const std::unique_ptr<SiteObject> site = service->getObject(u"iiswebserver"_s, name);
    if (!site)
        return std::nullopt;
    return site->serverBindings(0);
}

} // namespace mirelo
