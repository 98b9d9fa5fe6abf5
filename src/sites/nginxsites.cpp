// nginx: every `server` block of `http` is a site; its `listen` addresses
// crossed with its `server_name` names are the bindings.

#include "configfiles.h"
#include "sitereaders.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// One parsed directive; block holds the inner directives and is filled only when isBlock is set.
struct Directive final
{
    QStringList words; // the name, then the arguments
    int line = 0;      // where the name stands
    bool isBlock = false;
    std::vector<Directive> block;
};

// Splits a file into words, ";", "{" and "}" as nginx does: "#" starts a
// comment only in front of a word, quotes and backslashes protect, "${" is
// part of a variable name, a closing quote must be followed by a separator.
class Tokenizer final
{
public:
    enum class Kind { Word, Semicolon, BlockStart, BlockEnd, End, Error };
    struct Token
    {
        Kind kind;
        QString word; // for an error, what is wrong
        int line;
    };

    explicit Tokenizer(const QString &text) : m_text(text) {}

    Token next()
    {
        skipSpaceAndComments();
        // The line is taken after skipping whitespace, so a token's line is where the token
        // starts.
        const int line = lineAt(m_pos);
        if (m_pos >= m_text.size())
            return {Kind::End, {}, line};
        const QChar c = m_text.at(m_pos);
        if (c == u';' || c == u'{' || c == u'}') {
            ++m_pos;
            return {c == u';' ? Kind::Semicolon : c == u'{' ? Kind::BlockStart : Kind::BlockEnd, {}, line};
        }
        if (c == u'"' || c == u'\'')
            return quotedWord(c, line);
        return {Kind::Word, plainWord(), line};
    }

private:
    static bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

    // The line of a position; positions are asked for in increasing order.
    int lineAt(qsizetype pos)
    {
        // Newlines are counted on from where the previous call stopped, so a whole file is counted
        // once; a smaller pos returns the current line unchanged.
        for (; m_counted < pos && m_counted < m_text.size(); ++m_counted) {
            if (m_text.at(m_counted) == u'\n')
                ++m_line;
        }
        return m_line;
    }

    void skipSpaceAndComments()
    {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (isSpace(c)) {
                ++m_pos;
            } else if (c == u'#') {
                // A comment runs to the end of its line, or to the end of the text when no newline
                // follows.
                const qsizetype end = m_text.indexOf(u'\n', m_pos);
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
    }

    Token quotedWord(QChar quote, int line)
    {
        const qsizetype start = ++m_pos;
        while (m_pos < m_text.size() && m_text.at(m_pos) != quote)
            m_pos += m_text.at(m_pos) == u'\\' ? 2 : 1;
        // Also reached when a trailing backslash jumps past the end of the text.
        if (m_pos >= m_text.size())
            return {Kind::Error, u"unclosed quote"_s, line};
        const QString raw = m_text.mid(start, m_pos - start);
        ++m_pos;
        if (m_pos < m_text.size()) {
            const QChar after = m_text.at(m_pos);
            // A closing quote must be followed by whitespace, ';', '{' or ')'. For example, "a"b
            // fails, and the error is reported at the line of the character after the quote.
            if (!isSpace(after) && after != u';' && after != u'{' && after != u')')
                return {Kind::Error, u"unexpected \""_s + after + u"\" after a closing quote"_s, lineAt(m_pos)};
        }
        return {Kind::Word, unescape(raw), line};
    }

    QString plainWord()
    {
        const qsizetype start = m_pos;
        bool variable = false;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            // After a '$', a '{' belongs to the word, so "${name}" stays one word and does not
            // open a block.
            if (c == u'{' && variable) {
                ++m_pos;
                variable = false;
                continue;
            }
            variable = c == u'$';
            if (c == u'\\') {
                // A backslash takes the next character into the word, even a separator; this can
                // step one past the end of the text, which the clamp after the loop undoes.
                m_pos += 2;
                continue;
            }
            // A '}' does not end a plain word, so "a}" is one word; '}' is a token only where a
            // token starts.
            if (isSpace(c) || c == u';' || c == u'{')
                break;
            ++m_pos;
        }
        m_pos = qMin(m_pos, m_text.size());
        return unescape(m_text.mid(start, m_pos - start));
    }

    static QString unescape(const QString &raw)
    {
        QString word;
        word.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const QChar c = raw.at(i);
            // A lone trailing backslash is kept as it is.
            if (c != u'\\' || i + 1 >= raw.size()) {
                word += c;
                continue;
            }
            const QChar escaped = raw.at(++i);
            if (escaped == u'"' || escaped == u'\'' || escaped == u'\\')
                word += escaped;
            else if (escaped == u't')
                word += u'\t';
            else if (escaped == u'r')
                word += u'\r';
            else if (escaped == u'n')
                word += u'\n';
            else
                word += c + QString(escaped);
        }
        return word;
    }

    // Refers to the caller's text, which must outlive the tokenizer.
    const QString &m_text;
    qsizetype m_pos = 0;
    qsizetype m_counted = 0;
    int m_line = 1;
};

// The directives of one file; none when it is not a complete nginx file,
// with the line and what is wrong.
class Parser final
{
public:
    explicit Parser(const QString &text) : m_tokens(text) {}

    // The whole text is parsed as the top block, at depth 0 with an empty opening directive.
    std::optional<std::vector<Directive>> parse() { return parseBlock(0, {}); }

    int errorLine() const { return m_errorLine; }
    const QString &error() const { return m_error; }

private:
    static constexpr int MaxNesting = 64;

    // Returns nullopt so that callers can write return fail(...). Every caller returns at once, so
    // only the first error is recorded.
    std::nullopt_t fail(int line, const QString &what)
    {
        m_errorLine = line;
        m_error = what;
        return std::nullopt;
    }

    static QString unterminated(const Directive &directive)
    {
        return u"directive \""_s + directive.words.front() + u"\" is not terminated by \";\""_s;
    }

    // open: the directive that opened this block, none at the top.
    std::optional<std::vector<Directive>> parseBlock(int depth, const Directive &open)
    {
        // Depth counts nested blocks. Past 64 levels the parse fails at the opening directive
        // instead of recursing further.
        if (depth > MaxNesting)
            return fail(open.line, u"blocks nested too deeply"_s);
        std::vector<Directive> directives;
        Directive next;
        for (;;) {
            Tokenizer::Token token = m_tokens.next();
            switch (token.kind) {
            case Tokenizer::Kind::Word:
                // A directive's line is the line of its first word, so a directive spread over
                // several lines is reported where its name stands.
                if (next.words.isEmpty())
                    next.line = token.line;
                next.words.append(token.word);
                break;
            case Tokenizer::Kind::Semicolon:
                if (next.words.isEmpty())
                    return fail(token.line, u"unexpected \";\""_s);
                directives.push_back(std::move(next));
                next = {};
                break;
            case Tokenizer::Kind::BlockStart: {
                if (next.words.isEmpty())
                    return fail(token.line, u"unexpected \"{\""_s);
                // The inner block consumes tokens up to and including its '}', so this loop
                // carries on after that brace.
                auto block = parseBlock(depth + 1, next);
                if (!block)
                    return std::nullopt;
                // Example: "server { listen 80; }" becomes one directive with the words
                // ["server"], isBlock set, and one inner directive with the words ["listen",
                // "80"].
                next.isBlock = true;
                next.block = std::move(*block);
                directives.push_back(std::move(next));
                next = {};
                break;
            }
            case Tokenizer::Kind::BlockEnd:
                // Words before a '}' with no ';' are reported at the line of the unfinished
                // directive.
                if (!next.words.isEmpty())
                    return fail(next.line, unterminated(next));
                if (depth == 0)
                    return fail(token.line, u"unexpected \"}\""_s);
                return directives;
            case Tokenizer::Kind::End:
                if (!next.words.isEmpty())
                    return fail(next.line, unterminated(next));
                // If the text ends inside a block, the error is reported at the line of the
                // directive that opened the block.
                if (depth != 0)
                    return fail(open.line, u"block \""_s + open.words.front() + u"\" is not closed"_s);
                return directives;
            case Tokenizer::Kind::Error:
                return fail(token.line, token.word);
            }
        }
    }

    Tokenizer m_tokens;
    int m_errorLine = 0;
    QString m_error;
};

// "80", "10.0.0.1", "10.0.0.1:8080", "[::1]:80", "*:80"; none for a unix socket.
std::optional<config::Endpoint> parseListen(const QString &value)
{
    // Unix sockets give no endpoint, but the caller still records that the server has a listen
    // directive.
    if (value.startsWith(u"unix:"))
        return std::nullopt;
    config::Endpoint listen{{}, u"80"_s};
    // For a bracketed IPv6 address the port is taken only from a colon after ']': "[::1]:80" gives
    // "[::1]" and "80", while "[::1]" alone keeps port 80.
    const qsizetype bracket = value.startsWith(u'[') ? value.indexOf(u']') : -1;
    const qsizetype colon = value.lastIndexOf(u':');
    if (bracket >= 0) {
        listen.address = value.left(bracket + 1);
        if (colon > bracket)
            listen.port = value.mid(colon + 1);
    } else if (colon >= 0) {
        listen.address = value.left(colon);
        listen.port = value.mid(colon + 1);
    } else {
        bool isPort = false;
        value.toUInt(&isPort);
        if (isPort)
            listen.port = value;
        else
            listen.address = value;
    }
    // Wildcard addresses become empty, the form for every address, so "*:80" and "80" give the
    // same ":80:…" bindings.
    if (listen.address == u"*" || listen.address == u"0.0.0.0" || listen.address == u"[::]")
        listen.address.clear();
    return listen;
}

// Catch-all and regular-expression names match any host: no host header.
QString hostHeader(const QString &serverName)
{
    // Only "_" and names starting with '~' give an empty host; all other names, including
    // "*.example.org", are kept as written.
    if (serverName == u"_" || serverName.startsWith(u'~'))
        return {};
    return serverName;
}

class NginxReader final
{
public:
    explicit NginxReader(const QString &prefix) : m_prefix(prefix) {}

    ConfiguredSites read()
    {
        const QString main = m_prefix.filePath(u"nginx.conf"_s);
        // Without nginx.conf there is no nginx: no sites and no error.
        if (!QFileInfo::exists(main))
            return {};
        if (!readFile(main, Context::Main, {}))
            return {{}, m_error};
        return {m_sites, {}};
    }

private:
    // Http is only the http block directly in the main file's context, and Server is only a server
    // block directly inside Http; every other block is Other.
    enum class Context { Main, Http, Server, Other };

    struct Server final
    {
        bool hasListen = false; // unix sockets are listened on, but not kept
        QList<config::Endpoint> listens;
        QStringList names;
        std::optional<ConfigError> error; // the first reason it is broken
    };

    // A broken file inside a server breaks that site; anywhere else, or
    // past the count of files, it breaks the whole configuration (false).
    bool fail(ConfigError error)
    {
        // Outside a server, or once the file count is exceeded, the whole read stops. Inside a
        // server, only the first error is kept and reading goes on, returning true.
        if (!m_server || m_chain.isFull()) {
            m_error = std::move(error);
            return false;
        }
        if (!m_server->error)
            m_server->error = std::move(error);
        return true;
    }

    // includedAt: the include that names the file, none for nginx.conf.
    bool readFile(const QString &path, Context context, const config::Place &includedAt)
    {
        // readConfigFile counts the file, enters it in the chain, parses it and leaves the chain.
        // The walk gets the context of the include, so a file included inside a server block adds
        // to that server.
        return config::readConfigFile<Parser>(
                m_chain, path, includedAt, [&](const auto &directives) { return walk(directives, context, path); },
                [this](ConfigError error) { return fail(std::move(error)); });
    }

    bool include(const QString &pattern, Context context, const config::Place &at)
    {
        // Relative includes start from the directory of nginx.conf.
        const QString path = m_prefix.filePath(pattern);
        // A literal path is read even when it is missing, so its failure is reported. A pattern
        // that matches nothing reads nothing and is not an error.
        const QStringList files = config::hasWildcard(path) ? config::glob(path) : QStringList{path};
        for (const QString &file : files) {
            // False means the whole configuration failed; a broken file inside a server returns
            // true and the loop goes on.
            if (!readFile(file, context, at))
                return false;
        }
        return true;
    }

    bool walk(const std::vector<Directive> &directives, Context context, const QString &file)
    {
        for (const Directive &directive : directives) {
            // Every directive has at least its name, because the parser rejects ';' and '{' that
            // have no words before them.
            const QString &name = directive.words.front();
            const QStringList arguments = directive.words.mid(1);
            if (name == u"include" && !directive.isBlock) {
                const config::Place at{file, directive.line};
                // An include with no arguments or with several arguments is an error at the
                // include, and fail may turn it into a site error inside a server.
                const bool ok = arguments.size() == 1
                                        ? include(arguments.front(), context, at)
                                        : fail({file, directive.line, u"\"include\" takes one file"_s});
                if (!ok)
                    return false;
            } else if (directive.isBlock) {
                // The inner context is chosen before the walk; for a server directly inside http,
                // this also starts a fresh Server record.
                if (!walk(directive.block, innerContext(context, name), file))
                    return false;
                // The server is finished only after its whole block, including any files it
                // includes, has been walked.
                if (context == Context::Http && name == u"server")
                    finishServer();
            } else if (context == Context::Server && name == u"listen" && !arguments.isEmpty()) {
                // m_server is set here, because only innerContext enters Server context, and it
                // creates the record first.
                m_server->hasListen = true;
                if (const auto listen = parseListen(arguments.front()))
                    m_server->listens.append(*listen);
            } else if (context == Context::Server && name == u"server_name") {
                // Every argument is a name, and the names of several server_name directives add
                // up.
                m_server->names.append(arguments);
            }
        }
        return true;
    }

    Context innerContext(Context context, const QString &block)
    {
        if (context == Context::Main && block == u"http")
            return Context::Http;
        if (context == Context::Http && block == u"server") {
            m_server = std::make_unique<Server>();
            return Context::Server;
        }
        // Anything else, including a server block outside http, is walked as Other and gives no
        // site.
        return Context::Other;
    }

    void finishServer()
    {
        ConfiguredSite site;
        // Sites are numbered from 1 in the order their blocks end; the third server to end is
        // "nginx:3".
        site.name = u"nginx:"_s + QString::number(m_sites.size() + 1);
        site.error = m_server->error;
        if (!site.error) {
            // A server with no listen directive listens on port 80 on every address. A server that
            // listens only on unix sockets has no endpoints, and so no bindings.
            if (!m_server->hasListen)
                m_server->listens.append({{}, u"80"_s});
            QStringList hosts;
            for (const QString &name : std::as_const(m_server->names))
                hosts.append(hostHeader(name));
            site.bindings = config::bindings(m_server->listens, hosts);
        }
        m_sites.append(site);
        // Releasing the record ends the server; directives after the block are no longer in server
        // context.
        m_server.reset();
    }

    QDir m_prefix;
    config::IncludeChain m_chain;
    std::unique_ptr<Server> m_server;
    QList<ConfiguredSite> m_sites;
    ConfigError m_error; // why the whole configuration could not be read
};

} // namespace

ConfiguredSites readNginxSites(const QString &prefix)
{
    // Each call builds a fresh reader, so the include chain and the file count start empty.
    return NginxReader(prefix).read();
}

} // namespace mirelo
