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
    int line = 0;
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

struct Line final
{
    QString text;
    int number; // of the first line it was joined from
};

// Lines with a trailing backslash joined to the next one.
QList<Line> logicalLines(const QString &text)
{
    QList<Line> lines;
    QString pending;
    int number = 0;
    int first = 1;
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++number;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.endsWith(u'\\')) {
            pending += line.chopped(1);
            continue;
        }
        lines.append({pending + line, first});
        pending.clear();
        first = number + 1;
    }
    if (!pending.isEmpty())
        lines.append({pending, first});
    return lines;
}

class Parser final
{
public:
    explicit Parser(const QString &text) : m_lines(logicalLines(text)) {}

    // The directives of one file; none when a section is left open, closed
    // twice, or closed under another name, with the line and what is wrong.
    std::optional<std::vector<Directive>> parse() { return parseSection({}, 0, 0); }

    int errorLine() const { return m_errorLine; }
    const QString &error() const { return m_error; }

private:
    static constexpr int MaxNesting = 64;

    std::nullopt_t fail(int line, const QString &what)
    {
        m_errorLine = line;
        m_error = what;
        return std::nullopt;
    }

    // open: the name of the section, empty at the top; openLine: where it opened.
    std::optional<std::vector<Directive>> parseSection(const QString &open, int openLine, int depth)
    {
        if (depth > MaxNesting)
            return fail(openLine, u"sections nested too deeply"_s);
        std::vector<Directive> directives;
        while (m_next < m_lines.size()) {
            const int number = m_lines.at(m_next).number;
            const QString line = m_lines.at(m_next++).text.trimmed();
            if (line.isEmpty() || line.startsWith(u'#'))
                continue;
            if (line.startsWith(u"</")) {
                if (!line.endsWith(u'>'))
                    return fail(number, u'"' + line + u"\" lacks its closing \">\""_s);
                if (open.isEmpty())
                    return fail(number, u'"' + line + u"\" closes no open section"_s);
                if (line.mid(2, line.size() - 3).trimmed().compare(open, Qt::CaseInsensitive) != 0)
                    return fail(number, u"expected \"</"_s + open + u">\" but found \""_s + line + u'"');
                return directives;
            }
            if (line.startsWith(u'<')) {
                if (!line.endsWith(u'>'))
                    return fail(number, u'"' + line + u"\" lacks its closing \">\""_s);
                QStringList words = splitWords(QStringView(line).sliced(1, line.size() - 2));
                if (words.isEmpty())
                    return fail(number, u"section without a name"_s);
                const QString name = words.takeFirst();
                auto section = parseSection(name, number, depth + 1);
                if (!section)
                    return std::nullopt;
                directives.push_back({name, words, number, true, std::move(*section)});
                continue;
            }
            QStringList words = splitWords(line);
            const QString name = words.takeFirst();
            directives.push_back({name, words, number, false, {}});
        }
        if (!open.isEmpty())
            return fail(openLine, u"section \"<"_s + open + u">\" is not closed"_s);
        return directives;
    }

    QList<Line> m_lines;
    qsizetype m_next = 0;
    int m_errorLine = 0;
    QString m_error;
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
            return {};
        if (!readFile(main, {}))
            return {{}, m_error};
        return {m_sites, {}};
    }

private:
    struct VirtualHost final
    {
        QList<config::Endpoint> addresses;
        QString serverName;
        QStringList aliases;
        std::optional<ConfigError> error; // the first reason it is broken
    };

    // A broken file inside a virtual host breaks that site; anywhere else,
    // or past the count of files, it breaks the whole configuration (false).
    bool fail(ConfigError error)
    {
        if (!m_host || m_chain.isFull()) {
            m_error = std::move(error);
            return false;
        }
        if (!m_host->error)
            m_host->error = std::move(error);
        return true;
    }

    // includedAt: the include that names the file, none for the main file.
    bool readFile(const QString &path, const config::Place &includedAt)
    {
        return config::readConfigFile<Parser>(
                m_chain, path, includedAt, [&](const auto &directives) { return walk(directives, path); },
                [this](ConfigError error) { return fail(std::move(error)); });
    }

    // A directory stands for every file in it and below it, by name.
    bool readPath(const QString &path, const config::Place &includedAt)
    {
        if (!QFileInfo(path).isDir())
            return readFile(path, includedAt);
        // A directory linked into itself is a cycle as well.
        if (!m_chain.enter(path))
            return fail(config::includeCycle(path, includedAt));
        const QDir dir(path);
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        bool ok = true;
        for (const QString &entry : entries) {
            ok = readPath(dir.filePath(entry), includedAt);
            if (!ok)
                break;
        }
        m_chain.leave();
        return ok;
    }

    // Include fails on a missing file or a pattern that matches nothing;
    // IncludeOptional passes over both.
    bool include(const QString &pattern, bool optional, const config::Place &at)
    {
        const QString path = m_root.filePath(pattern);
        QStringList paths{path};
        if (config::hasWildcard(path)) {
            paths = config::glob(path);
            if (paths.isEmpty() && !optional)
                return fail({at.file, at.line, u"no file matches \""_s + path + u'"'});
        } else if (optional && !QFileInfo::exists(path)) {
            return true;
        }
        for (const QString &file : std::as_const(paths)) {
            if (!readPath(file, at))
                return false;
        }
        return true;
    }

    bool walk(const std::vector<Directive> &directives, const QString &file)
    {
        for (const Directive &directive : directives) {
            const QString name = directive.name.toLower();
            if (directive.isSection) {
                if (!walkSection(name, directive, file))
                    return false;
            } else if (name == u"include" || name == u"includeoptional") {
                const bool ok = directive.arguments.size() == 1
                                        ? include(directive.arguments.front(), name == u"includeoptional",
                                                  {file, directive.line})
                                        : fail({file, directive.line, u'"' + directive.name + u"\" takes one file"_s});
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
    bool walkSection(const QString &name, const Directive &section, const QString &file)
    {
        if (name == u"macro")
            return true; // a template, not configuration
        if (name != u"virtualhost" || m_host)
            return walk(section.section, file);
        m_host = std::make_unique<VirtualHost>();
        for (const QString &address : section.arguments)
            m_host->addresses.append(parseAddress(address));
        const bool ok = walk(section.section, file); // false only past the count of files
        finishVirtualHost();
        return ok;
    }

    void finishVirtualHost()
    {
        ConfiguredSite site;
        site.name = u"apache:"_s + QString::number(m_sites.size() + 1);
        site.error = m_host->error;
        if (!site.error) {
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
    ConfigError m_error; // why the whole configuration could not be read
};

} // namespace

ConfiguredSites readApacheSites(const QString &serverRoot)
{
    return ApacheReader(serverRoot).read();
}

} // namespace mirelo
