#pragma once

#include "sitedirectory.h"

#include <QList>

namespace mirelo {

// One child of the web service of a MemoryDirectory, with the calls on it
// that should fail.
struct MemoryChild final
{
    QString className = QStringLiteral("IIsWebServer");
    QString name;
    std::optional<QStringList> bindings = QStringList(); // none: the read fails
    bool classFails = false;
    bool nameFails = false;
    bool rootFails = false;
    bool getObjectFails = false;
};

// A site directory held in memory, for tests: any single call can be made
// to fail.
class MemoryDirectory final : public SiteDirectory
{
public:
    enum class Service {
        Present,
        Missing,    // binding the web service fails, as without IIS
        Unlistable, // its children cannot be enumerated
    };

    explicit MemoryDirectory(QList<MemoryChild> children = {}, Service service = Service::Present);

    std::unique_ptr<WebService> bindWebService() override;
    bool bindSiteRoot(const QString &name) override;

private:
    friend class MemoryWebService;
    friend class MemoryChildObject;
    friend class MemorySiteObject;

    const MemoryChild *site(const QString &name) const;

    QList<MemoryChild> m_children;
    Service m_service;
};

} // namespace mirelo
