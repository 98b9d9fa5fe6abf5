#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace mirelo {

// The administration directory of the local web server, cut down to the
// calls site discovery makes. Every call may fail: a null object, a false
// or an empty optional.

// A web site, as "GetObject" hands it out.
class SiteObject
{
public:
    virtual ~SiteObject() = default;
    // "ServerBindings", read with an index argument: the complete list of
    // the site's bindings, each "address:port:host-header".
    virtual std::optional<QStringList> serverBindings(int index) = 0;
};

// A child of the web service, as its enumeration hands it out.
class DirectoryChild
{
public:
    virtual ~DirectoryChild() = default;
    virtual std::optional<QString> className() = 0; // "Class"
    virtual std::optional<QString> name() = 0;      // "Name"
};

// The object bound at "IIS://localhost/w3svc".
class WebService
{
public:
    virtual ~WebService() = default;
    // Every child once, in the directory's order.
    virtual std::optional<std::vector<std::unique_ptr<DirectoryChild>>> children() = 0;
    // "GetObject" with a class name and a site name.
    virtual std::unique_ptr<SiteObject> getObject(const QString &className, const QString &name) = 0;
};

class SiteDirectory
{
public:
    virtual ~SiteDirectory() = default;
    // Binds "IIS://localhost/w3svc".
    virtual std::unique_ptr<WebService> bindWebService() = 0;
    // Binds "IIS://localhost/w3svc/" + name + "/root".
    virtual bool bindSiteRoot(const QString &name) = 0;
};

} // namespace mirelo
