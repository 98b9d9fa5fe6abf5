/*
 * Serves sites read from configuration files through the SiteDirectory interface. The directory
 * indexes its sites by name, and bindWebService hands out a web service that lists one child per
 * site and builds a site object on request; both keep references back into the directory. When the
 * whole configuration failed, listing the children fails; when a single site failed, only its
 * bindings fail. In both cases the error text goes into the directory's m_failure, which failure()
 * returns, so the objects handed out must not outlive the directory.
 */
#include "configureddirectory.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Every configured site is a web site; only IIS has other kinds, and its
// reader leaves them out.
const QString WebServerClass = u"IIsWebServer"_s;

class ConfiguredChild final : public DirectoryChild
{
public:
    explicit ConfiguredChild(QString name) : m_name(std::move(name)) {}

    // Every child reports the same class name, the one GetAllSites keeps.
    std::optional<QString> className() override { return WebServerClass; }
    std::optional<QString> name() override { return m_name; }

private:
    QString m_name;
};

} // namespace

class ConfiguredSiteObject final : public SiteObject
{
public:
    ConfiguredSiteObject(ConfiguredDirectory &directory, const ConfiguredSite &site)
        : m_directory(directory), m_site(site)
    {
    }

    std::optional<QStringList> serverBindings(int) override
    {
        if (m_site.error) {
            // The argument is ignored. The error is recorded in the directory so that failure()
            // can tell why discovery stopped.
            m_directory.m_failure = m_site.error->toString();
            return std::nullopt;
        }
        return m_site.bindings;
    }

private:
    ConfiguredDirectory &m_directory;
    // Points into the directory's site list, which is not changed after construction, so the
    // reference stays valid while the directory lives.
    const ConfiguredSite &m_site;
};

class ConfiguredWebService final : public WebService
{
public:
    explicit ConfiguredWebService(ConfiguredDirectory &directory) : m_directory(directory) {}

    std::optional<std::vector<std::unique_ptr<DirectoryChild>>> children() override
    {
        // A whole-configuration error hides every site, including sites read before the error.
        if (m_directory.m_sites.error) {
            m_directory.m_failure = m_directory.m_sites.error->toString();
            return std::nullopt;
        }
        std::vector<std::unique_ptr<DirectoryChild>> children;
        for (const ConfiguredSite &site : std::as_const(m_directory.m_sites.sites))
            children.push_back(std::make_unique<ConfiguredChild>(site.name));
        return children;
    }

    std::unique_ptr<SiteObject> getObject(const QString &className, const QString &name) override
    {
        // The site name is looked up through the hash and is case-sensitive, unlike the class
        // name.
        const ConfiguredSite *site = m_directory.site(name);
        // Directory class names ignore case.
        if (!site || className.compare(WebServerClass, Qt::CaseInsensitive) != 0)
            return nullptr;
        return std::make_unique<ConfiguredSiteObject>(m_directory, *site);
    }

private:
    ConfiguredDirectory &m_directory;
};

ConfiguredDirectory::ConfiguredDirectory(ConfiguredSites sites) : m_sites(std::move(sites))
{
    // Positions are stored rather than pointers; m_sites is not changed afterwards, so the
    // positions stay valid.
    for (qsizetype i = 0; i < m_sites.sites.size(); ++i)
        m_siteIndex.insert(m_sites.sites.at(i).name, i); // names are unique
}

std::unique_ptr<WebService> ConfiguredDirectory::bindWebService()
{
    return std::make_unique<ConfiguredWebService>(*this);
}

bool ConfiguredDirectory::bindSiteRoot(const QString &name)
{
    // Only checks that the name exists. A site with an error still binds, and its failure shows up
    // later in serverBindings.
    return site(name) != nullptr;
}

const ConfiguredSite *ConfiguredDirectory::site(const QString &name) const
{
    const auto found = m_siteIndex.constFind(name);
    return found == m_siteIndex.cend() ? nullptr : &m_sites.sites.at(*found);
}

} // namespace mirelo
