#pragma once

#include "sitedirectory.h"
#include "sitereaders.h"

#include <QHash>

namespace mirelo {

// The sites read from the web servers' configuration files, served through
// the directory interface that site discovery is written against. Sites
// that could not be read as a whole make the web service's children
// unreadable; a site whose own configuration is broken has no bindings.
class ConfiguredDirectory final : public SiteDirectory
{
public:
    explicit ConfiguredDirectory(ConfiguredSites sites);

    std::unique_ptr<WebService> bindWebService() override;
    bool bindSiteRoot(const QString &name) override;

    // Why the last call that failed for a broken configuration failed, as
    // "file:line: what"; empty when none has.
    QString failure() const { return m_failure; }

private:
    friend class ConfiguredWebService;
    friend class ConfiguredSiteObject;

    const ConfiguredSite *site(const QString &name) const;

    ConfiguredSites m_sites;
    QHash<QString, qsizetype> m_siteIndex; // by name: a site is looked up once for each, of thousands
    QString m_failure;
};

} // namespace mirelo
