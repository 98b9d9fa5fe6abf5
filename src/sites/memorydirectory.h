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

// A site directory held in memory. It backs the directory made of the
// configuration files, and lets tests make any single call fail. Each call is
// noted in calls(), the children by index ("Class #2", "Name #2") and sites
// by name ("root x", "GetObject iiswebserver x", "ServerBindings x 0").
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

    const QStringList &calls() const { return m_calls; }

private:
    friend class MemoryWebService;
    friend class MemoryChildObject;
    friend class MemorySiteObject;

    const MemoryChild *site(const QString &name) const;

    QList<MemoryChild> m_children;
    Service m_service;
    QStringList m_calls;
};

} // namespace mirelo
