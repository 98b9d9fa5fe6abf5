/*
 * Turns one alert address, as typed, into an AlertTarget or a Chinese reason for refusing it.
 * parseAlertTarget() rejects control characters in the raw text, then picks webhook() or mailbox()
 * by the scheme before the first colon. Each of those parses the text again as a strict QUrl and
 * checks for control characters once more after percent-decoding, so an encoded line break is
 * caught too. name() gives the form that messages print, and splitAlertList() cuts the alerts
 * setting into single addresses for parseAlertTarget().
 */
#include "alerttarget.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Besides C0 and DEL, the Other_Control category also covers the C1 range, and the Unicode line
// and paragraph separators are refused as line breaks.
bool holdsControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
                || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

std::variant<AlertTarget, QString> webhook(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return u"不是可用的网址"_s;
    if (holdsControl(QUrl::fromPercentEncoding(text.toUtf8())))
        return u"含有换行或其他控制字符"_s;
    AlertTarget target;
    target.kind = AlertTarget::Kind::Webhook;
    target.url = url;
    return target;
}

std::variant<AlertTarget, QString> mailbox(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return u"不是可用的 mailto: 地址"_s;
    // Only the bare path is read as the address, so any "?" or "#" part is refused rather than
    // dropped.
    if (url.hasQuery() || url.hasFragment())
        return u"只能写一个邮件地址，不能带“?”或“#”"_s;
    const QString address = url.path(QUrl::FullyDecoded);
    if (holdsControl(address))
        return u"含有换行或其他控制字符"_s;
    // A dot-atom local part, as RFC 5322 writes it without quotes, and a
    // host name; nothing a mail header could read as more.
    static const QRegularExpression localPart(
            u"^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*$"_s);
    static const QRegularExpression hostName(u"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$"_s);
    // The last '@' splits the local part from the domain; at <= 0 means there is no '@' or the
    // local part is empty. An earlier '@' stays in the local part, which the dot-atom pattern then
    // refuses.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0)
        return u"没有邮件地址，请写成 mailto:user@example.com"_s;
    const QString local = address.first(at);
    const QString domain = QString::fromLatin1(QUrl::toAce(address.sliced(at + 1))).toLower();
    if (!localPart.match(local).hasMatch() || domain.isEmpty() || !hostName.match(domain).hasMatch())
        return u"不是单个普通的邮件地址（例如 user@example.com）"_s;
    AlertTarget target;
    target.kind = AlertTarget::Kind::Mail;
    target.mailbox = local + u'@' + domain;
    return target;
}

} // namespace

QString AlertTarget::name() const
{
    if (kind == Kind::Mail)
        return u"mailto:"_s + mailbox;
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                        | QUrl::StripTrailingSlash) + u"/…"_s;
}

std::variant<AlertTarget, QString> parseAlertTarget(const QString &text)
{
    if (holdsControl(text))
        return u"含有换行或其他控制字符"_s;
    const qsizetype colon = text.indexOf(u':');
    // The scheme is compared lowercased, so "HTTPS:" and "MailTo:" are accepted; a text that
    // starts with ':' or has no colon has no scheme and is refused.
    const QString scheme = colon > 0 ? text.first(colon).toLower() : QString();
    if (scheme == u"http" || scheme == u"https")
        return webhook(text);
    if (scheme == u"mailto")
        return mailbox(text);
    return u"既不是 http(s) 网址，也不是 mailto: 邮件地址"_s;
}

QStringList splitAlertList(const QString &list)
{
    // Runs of commas, full-width commas and white space count as one separator, and empty parts
    // are dropped: "a, b，c" gives three addresses, and an empty setting gives none.
    static const QRegularExpression separators(u"[,\\s\uFF0C]+"_s);
    return list.split(separators, Qt::SkipEmptyParts);
}

} // namespace mirelo
