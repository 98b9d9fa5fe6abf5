/*
 * Fakes a site directory in memory. bindWebService hands out a MemoryWebService whose children()
 * wraps each MemoryChild, by its index, in a MemoryChildObject, and whose getObject finds a child
 * by name and wraps it in a MemorySiteObject. Every wrapper keeps a reference to the
 * MemoryDirectory, so the directory must outlive every object it hands out. Each flag on a
 * MemoryChild makes one call fail: className or name return nullopt, getObject returns null, and
 * bindSiteRoot returns false. Service decides whether the web service binds at all and whether it
 * can list its children.
 */
#include "memorydirectory.h"

using namespace Qt::StringLiterals;

namespace mirelo {

class MemorySiteObject final : public SiteObject
{
public:
    MemorySiteObject(MemoryDirectory &directory, const MemoryChild &site)
        : m_directory(directory), m_site(site)
    {
    }

    std::optional<QStringList> serverBindings(int) override
    {
        return m_site.bindings;
    }

private:
    MemoryDirectory &m_directory;
    // Points into the directory's m_children, which nothing changes after construction, so it
    // stays valid for as long as the directory lives.
    const MemoryChild &m_site;
};

class MemoryChildObject final : public DirectoryChild
{
public:
    MemoryChildObject(MemoryDirectory &directory, qsizetype index)
        : m_directory(directory), m_index(index)
    {
    }

    std::optional<QString> className() override
    {
        // The child is looked up by index at each call rather than kept, so the flags read are
        // those in the list at the time of the call.
        const MemoryChild &child = m_directory.m_children.at(m_index);
        if (child.classFails)
            return std::nullopt;
        return child.className;
    }

    std::optional<QString> name() override
    {
        const MemoryChild &child = m_directory.m_children.at(m_index);
        if (child.nameFails)
            return std::nullopt;
        return child.name;
    }

private:
    MemoryDirectory &m_directory;
    qsizetype m_index;
};

class MemoryWebService final : public WebService
{
public:
    explicit MemoryWebService(MemoryDirectory &directory) : m_directory(directory) {}

    std::optional<std::vector<std::unique_ptr<DirectoryChild>>> children() override
    {
        if (m_directory.m_service == MemoryDirectory::Service::Unlistable)
            return std::nullopt;
        std::vector<std::unique_ptr<DirectoryChild>> children;
        for (qsizetype i = 0; i < m_directory.m_children.size(); ++i)
            children.push_back(std::make_unique<MemoryChildObject>(m_directory, i));
        return children;
    }

    std::unique_ptr<SiteObject> getObject(const QString &className, const QString &name) override
    {
        // The name must match exactly, case included; when two children share a name, the first
        // one in the list is used.
        const MemoryChild *site = m_directory.site(name);
        // Directory class names ignore case.
        if (!site || site->getObjectFails || site->className.compare(className, Qt::CaseInsensitive) != 0)
            return nullptr;
        return std::make_unique<MemorySiteObject>(m_directory, *site);
    }

private:
    MemoryDirectory &m_directory;
};

MemoryDirectory::MemoryDirectory(QList<MemoryChild> children, Service service)
    : m_children(std::move(children)), m_service(service)
{
}

std::unique_ptr<WebService> MemoryDirectory::bindWebService()
{
    if (m_service == Service::Missing)
        return nullptr;
    return std::make_unique<MemoryWebService>(*this);
}

bool MemoryDirectory::bindSiteRoot(const QString &name)
{
    const MemoryChild *child = site(name);
    return child && !child->rootFails;
}

const MemoryChild *MemoryDirectory::site(const QString &name) const
{
    for (const MemoryChild &child : m_children) {
        if (child.name == name)
            return &child;
    }
    return nullptr;
}

} // namespace mirelo
