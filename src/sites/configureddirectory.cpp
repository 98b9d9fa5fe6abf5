#include "configureddirectory.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Every configured site is a web site; only IIS has other kinds, and its
// reader leaves them out.
const QString WebServerClass = u"IIsWebServer"_s;

class ConfiguredSiteObject final : public SiteObject
{
public:
    explicit ConfiguredSiteObject(std::optional<QStringList> bindings) : m_bindings(std::move(bindings)) {}

    std::optional<QStringList> serverBindings(int) override { return m_bindings; }

private:
    std::optional<QStringList> m_bindings;
};

class ConfiguredChild final : public DirectoryChild
{
public:
    explicit ConfiguredChild(QString name) : m_name(std::move(name)) {}

    std::optional<QString> className() override { return WebServerClass; }
    std::optional<QString> name() override { return m_name; }

private:
    QString m_name;
};

} // namespace

class ConfiguredWebService final : public WebService
{
public:
    explicit ConfiguredWebService(const ConfiguredDirectory &directory) : m_directory(directory) {}

    std::optional<std::vector<std::unique_ptr<DirectoryChild>>> children() override
    {
        if (!m_directory.m_sites)
            return std::nullopt;
        std::vector<std::unique_ptr<DirectoryChild>> children;
        for (const ConfiguredSite &site : *m_directory.m_sites)
            children.push_back(std::make_unique<ConfiguredChild>(site.name));
        return children;
    }

    std::unique_ptr<SiteObject> getObject(const QString &className, const QString &name) override
    {
        const ConfiguredSite *site = m_directory.site(name);
        // Directory class names ignore case.
        if (!site || className.compare(WebServerClass, Qt::CaseInsensitive) != 0)
            return nullptr;
        return std::make_unique<ConfiguredSiteObject>(site->bindings);
    }

private:
    const ConfiguredDirectory &m_directory;
};

ConfiguredDirectory::ConfiguredDirectory(ConfiguredSites sites) : m_sites(std::move(sites)) {}

std::unique_ptr<WebService> ConfiguredDirectory::bindWebService()
{
    return std::make_unique<ConfiguredWebService>(*this);
}

bool ConfiguredDirectory::bindSiteRoot(const QString &name)
{
    return site(name) != nullptr;
}

const ConfiguredSite *ConfiguredDirectory::site(const QString &name) const
{
    if (!m_sites)
        return nullptr;
    for (const ConfiguredSite &site : *m_sites) {
        if (site.name == name)
            return &site;
    }
    return nullptr;
}

} // namespace mirelo
