#include "sitedomain.h"

#include <libpsl.h>

namespace mirelo {

namespace {

bool isPlainHostChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
}

bool isDigits(QStringView text, bool hex)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool digit = (u >= u'0' && u <= u'9') || (hex && ((u >= u'a' && u <= u'f')));
        if (!digit)
            return false;
    }
    return true;
}

// An IPv6 address, or a name whose last label is a number: browsers read
// the latter as an IPv4 address, so no suffix list applies to it.
bool isAddressLiteral(QStringView host)
{
    if (host.contains(u':'))
        return true;
    const QStringView last = host.sliced(host.lastIndexOf(u'.') + 1);
    return isDigits(last, false) || (last.startsWith(u"0x") && isDigits(last.sliced(2), true));
}

// libpsl's newest list, read once: the system's publicsuffix file when it
// is newer than the built-in one. Only read afterwards, from any thread.
const psl_ctx_t *suffixList()
{
    static const psl_ctx_t *const list = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

QString comparableHostName(QStringView host)
{
    if (host.size() >= 2 && host.front() == u'[' && host.back() == u']')
        return host.sliced(1, host.size() - 2).toString().toLower();
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return {};
    QString lower = host.toString();
    bool plain = true;
    for (QChar &c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
        plain = plain && isPlainHostChar(c.unicode());
    }
    if (plain)
        return lower;
    // IDNA's mapping takes care of Unicode case, full-width dots and the
    // like; a name it refuses is no host.
    return QString::fromLatin1(QUrl::toAce(lower)).toLower();
}

QString registrableDomain(QStringView host)
{
    const QString name = comparableHostName(host);
    if (name.isEmpty() || isAddressLiteral(name) || !name.contains(u'.'))
        return name;
    const QByteArray ascii = name.toLatin1();
    const char *domain = psl_registrable_domain(suffixList(), ascii.constData());
    return domain ? QString::fromLatin1(domain) : name;
}

bool isSameSiteHost(QStringView hostA, QStringView hostB)
{
    const QString a = comparableHostName(hostA);
    const QString b = comparableHostName(hostB);
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a == b || registrableDomain(a) == registrableDomain(b);
}

bool isSameSite(const QUrl &a, const QUrl &b)
{
    return isSameSiteHost(a.host(QUrl::FullyEncoded), b.host(QUrl::FullyEncoded));
}

bool isSameSite(const QString &urlA, const QString &urlB)
{
    return isSameSite(QUrl(urlA), QUrl(urlB));
}

} // namespace mirelo
