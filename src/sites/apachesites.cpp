// Apache httpd: every <VirtualHost> is a site; its addresses crossed with its
// ServerName and ServerAlias names are the bindings.

#include "configfiles.h"
#include "sitereaders.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

struct Directive final
{
    QString name;
    QStringList arguments;
    bool isSection = false;
    std::vector<Directive> section;
};

// The words of a directive line: quotes group words, and a backslash in
// front of the quote that opened them keeps that quote.
QStringList splitWords(QStringView line)
{
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line.at(i).isSpace()) {
            ++i;
            continue;
        }
        QString word;
        const QChar quote = line.at(i);
        if (quote == u'"' || quote == u'\'') {
            for (++i; i < line.size() && line.at(i) != quote; ++i) {
                if (line.at(i) == u'\\' && i + 1 < line.size() && line.at(i + 1) == quote)
                    ++i;
                word += line.at(i);
            }
            ++i;
        } else {
            for (; i < line.size() && !line.at(i).isSpace(); ++i)
                word += line.at(i);
        }
        words.append(word);
    }
    return words;
}

// Lines with a trailing backslash joined to the next one.
QStringList logicalLines(const QString &text)
{
    QStringList lines;
    QString pending;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.endsWith(u'\\')) {
            pending += line.chopped(1);
            continue;
        }
        lines.append(pending + line);
        pending.clear();
    }
    if (!pending.isEmpty())
        lines.append(pending);
    return lines;
}

class Parser final
{
public:
    explicit Parser(const QString &text) : m_lines(logicalLines(text)) {}

    // The directives of one file; none when a section is left open, closed
    // twice, or closed under another name.
    std::optional<std::vector<Directive>> parse() { return parseSection({}, 0); }

private:
    static constexpr int MaxNesting = 64;

    std::optional<std::vector<Directive>> parseSection(const QString &open, int depth)
    {
        if (depth > MaxNesting)
            return std::nullopt;
        std::vector<Directive> directives;
        while (m_next < m_lines.size()) {
            const QString line = m_lines.at(m_next++).trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            if (line.startsWith(u"</")) {
                if (!line.endsWith(u'>') || open.isEmpty())
                    return std::nullopt;
                if (line.mid(2, line.size() - 3).trimmed().compare(open, Qt::CaseInsensitive) != 0)
                    return std::nullopt;
                return directives;
            }
            if (line.startsWith(u'<')) {
                if (!line.endsWith(u'>'))
                    return std::nullopt;
                QStringList words = splitWords(QStringView(line).sliced(1, line.size() - 2));
                if (words.isEmpty())
                    return std::nullopt;
                const QString name = words.takeFirst();
                auto section = parseSection(name, depth + 1);
                if (!section)
                    return std::nullopt;
                directives.push_back({name, words, true, std::move(*section)});
                continue;
            }
            QStringList words = splitWords(line);
            const QString name = words.takeFirst();
            directives.push_back({name, words, false, {}});
        }
        if (!open.isEmpty())
            return std::nullopt;
        return directives;
    }

    QStringList m_lines;
    qsizetype m_next = 0;
};

// "*:80", "_default_:443", "10.0.0.1", "[::1]:8080"; no port means any port.
config::Endpoint parseAddress(const QString &value)
{
    config::Endpoint vhost{value, u"*"_s};
    const bool bracketed = value.startsWith(u'[');
    const qsizetype closing = bracketed ? value.indexOf(u']') : -1;
    const qsizetype colon = value.lastIndexOf(u':');
    // In "[::1]" the colons belong to the address.
    if (colon >= 0 && (!bracketed || (closing >= 0 && colon > closing))) {
        vhost.address = value.left(colon);
        vhost.port = value.mid(colon + 1);
    }
    if (vhost.address == u"*" || vhost.address == u"_default_")
        vhost.address.clear();
    return vhost;
}

// ServerName may carry a scheme and a port: "https://www.example.com:443".
QString hostOfServerName(const QString &value)
{
    QString host = value;
    const qsizetype scheme = host.indexOf(u"://");
    if (scheme >= 0)
        host = host.mid(scheme + 3);
    const qsizetype bracket = host.startsWith(u'[') ? host.indexOf(u']') : -1;
    const qsizetype colon = host.lastIndexOf(u':');
    if (colon > bracket)
        host.truncate(colon);
    return host;
}

class ApacheReader final
{
public:
    explicit ApacheReader(const QString &serverRoot) : m_root(serverRoot) {}

    ConfiguredSites read()
    {
        QString main = m_root.filePath(u"apache2.conf"_s);
        if (!QFileInfo::exists(main))
            main = m_root.filePath(u"conf/httpd.conf"_s);
        if (!QFileInfo::exists(main))
            return QList<ConfiguredSite>();
        if (!readFile(main))
            return std::nullopt;
        return m_sites;
    }

private:
    struct VirtualHost final
    {
        QList<config::Endpoint> addresses;
        QString serverName;
        QStringList aliases;
        bool broken = false;
    };

    // A broken file inside a virtual host breaks that site; anywhere else it
    // breaks the whole configuration (false).
    bool fail()
    {
        if (!m_host)
            return false;
        m_host->broken = true;
        return true;
    }

    bool readFile(const QString &path)
    {
        if (!m_chain.enter(path))
            return fail();
        const std::optional<QString> text = config::readText(path);
        const auto directives = text ? Parser(*text).parse() : std::nullopt;
        const bool ok = directives ? walk(*directives) : fail();
        m_chain.leave();
        return ok;
    }

    // A directory stands for every file in it and below it, by name.
    bool readPath(const QString &path)
    {
        if (!QFileInfo(path).isDir())
            return readFile(path);
        // A directory linked into itself is a cycle as well.
        if (!m_chain.enter(path))
            return fail();
        const QDir dir(path);
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        bool ok = true;
        for (const QString &entry : entries) {
            ok = readPath(dir.filePath(entry));
            if (!ok)
                break;
        }
        m_chain.leave();
        return ok;
    }

    // Include fails on a missing file or a pattern that matches nothing;
    // IncludeOptional passes over both.
    bool include(const QString &pattern, bool optional)
    {
        const QString path = m_root.filePath(pattern);
        QStringList paths{path};
        if (config::hasWildcard(path)) {
            paths = config::glob(path);
            if (paths.isEmpty() && !optional)
                return fail();
        } else if (!QFileInfo::exists(path)) {
            return optional || fail();
        }
        for (const QString &file : std::as_const(paths)) {
            if (!readPath(file))
                return false;
        }
        return true;
    }

    bool walk(const std::vector<Directive> &directives)
    {
        for (const Directive &directive : directives) {
            const QString name = directive.name.toLower();
            if (directive.isSection) {
                if (!walkSection(name, directive))
                    return false;
            } else if (name == u"include" || name == u"includeoptional") {
                const bool ok = directive.arguments.size() == 1
                                        ? include(directive.arguments.front(), name == u"includeoptional")
                                        : fail();
                if (!ok)
                    return false;
            } else if (m_host && name == u"servername" && !directive.arguments.isEmpty()) {
                m_host->serverName = hostOfServerName(directive.arguments.front());
            } else if (m_host && name == u"serveralias") {
                m_host->aliases.append(directive.arguments);
            }
        }
        return true;
    }

    // Conditional sections count as if their condition held: the reader
    // cannot know which modules or definitions the server has.
    bool walkSection(const QString &name, const Directive &section)
    {
        if (name == u"macro")
            return true; // a template, not configuration
        if (name != u"virtualhost" || m_host)
            return walk(section.section);
        m_host = std::make_unique<VirtualHost>();
        for (const QString &address : section.arguments)
            m_host->addresses.append(parseAddress(address));
        walk(section.section);
        finishVirtualHost();
        return true;
    }

    void finishVirtualHost()
    {
        ConfiguredSite site;
        site.name = u"apache:"_s + QString::number(m_sites.size() + 1);
        if (!m_host->broken) {
            QStringList names = m_host->aliases;
            if (!m_host->serverName.isEmpty())
                names.prepend(m_host->serverName);
            site.bindings = config::bindings(m_host->addresses, names);
        }
        m_sites.append(site);
        m_host.reset();
    }

    QDir m_root;
    config::IncludeChain m_chain;
    std::unique_ptr<VirtualHost> m_host;
    QList<ConfiguredSite> m_sites;
};

} // namespace

ConfiguredSites readApacheSites(const QString &serverRoot)
{
    return ApacheReader(serverRoot).read();
}

} // namespace mirelo
