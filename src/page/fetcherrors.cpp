/*
 * Turns the failures of a fetch into words and kinds: libcurl result codes map to a FailureKind,
 * each kind has a short code and a shown name in one table, and bad addresses get a message
 * quoting the address as Qt parsed it. failureKindCode and failureKindFromCode go through the same
 * table, so a code read back gives the kind that wrote it; an unknown code reads as Other and an
 * empty one as None.
 */
#include "fetcherrors.h"

#include "fetch.h"

#include <curl/curl.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Control characters (NULs of a list read in the wrong encoding) shown as
// escapes, so that the address can be seen as it is.
QString visible(QStringView text)
{
    // Each control character becomes at least two hex digits after "\x", zero-padded: U+0000 shows
    // as "\x00", U+001B as "\x1b"; every other character is copied unchanged.
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            shown += u"\\x%1"_s.arg(uint(c.unicode()), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

// The address in Qt's error text: "what; source was "ADDRESS"; scheme = …".
QString sourceOf(const QString &error, QString *reason)
{
    static const QString Marker = u"; source was \""_s;
    // Without the marker the address is unknown: an empty string comes back and reason is left as
    // it was.
    const qsizetype marker = error.indexOf(Marker);
    if (marker < 0)
        return {};
    const qsizetype start = marker + Marker.size();
    // The address ends at the earliest following "\"; part = " separator; with none, at a closing
    // quote ending the text, else at the text's end. From 'bad; source was "x y"; host = …' this
    // returns x y and sets reason to "bad".
    qsizetype end = -1;
    for (const QString &part : {u"\"; scheme = "_s, u"\"; userinfo = "_s, u"\"; host = "_s, u"\"; path = "_s,
                                u"\"; query = "_s, u"\"; fragment = "_s}) {
        const qsizetype at = error.indexOf(part, start);
        if (at >= 0 && (end < 0 || at < end))
            end = at;
    }
    if (end < 0)
        end = error.endsWith(u'"') ? error.size() - 1 : error.size();
    *reason = error.first(marker);
    return error.sliced(start, end - start);
}

struct KindText final
{
    FailureKind kind;
    const char16_t *code;
    const char16_t *name;
};

// One row per kind; textOf takes the first row whose kind matches, and None has no row, so its
// name and code are empty strings.
constexpr KindText KindTexts[] = {
    {FailureKind::Dns, u"dns", u"域名无法解析"},
    {FailureKind::Refused, u"refused", u"连接被拒绝"},
    {FailureKind::Unreachable, u"unreachable", u"无法连接到主机"},
    {FailureKind::Reset, u"reset", u"连接被重置"},
    {FailureKind::CutShort, u"cut_short", u"传输中断"},
    {FailureKind::TimedOut, u"timeout", u"超时"},
    {FailureKind::Tls, u"tls", u"TLS 握手失败"},
    {FailureKind::Certificate, u"certificate", u"证书无效"},
    {FailureKind::TooLarge, u"too_large", u"应答过大"},
    {FailureKind::EmptyReply, u"empty_reply", u"服务器无应答内容"},
    {FailureKind::Redirects, u"too_many_redirects", u"重定向次数过多"},
    {FailureKind::BadRedirect, u"bad_redirect", u"重定向目标无效"},
    {FailureKind::BadAddress, u"bad_address", u"地址无效"},
    {FailureKind::BadContent, u"bad_content", u"内容无法解码"},
    {FailureKind::BadReply, u"bad_reply", u"应答不合 HTTP 格式"},
    {FailureKind::Proxy, u"proxy", u"代理服务器出错"},
    {FailureKind::Other, u"other", u"其他错误"},
};

const KindText *textOf(FailureKind kind)
{
    for (const KindText &text : KindTexts) {
        if (text.kind == kind)
            return &text;
    }
    return nullptr;
}

} // namespace

FailureKind failureKindOf(const FetchResult &result)
{
    // An ok result counts as no failure whatever its failure field says; a failed one whose kind
    // was never set counts as Other.
    if (result.ok)
        return FailureKind::None;
    return result.failure == FailureKind::None ? FailureKind::Other : result.failure;
}

FailureKind failureKindOfTransfer(int curlCode, int osErrno, bool headersEnded)
{
    switch (CURLcode(curlCode)) {
    case CURLE_OK:
        return FailureKind::None;
    case CURLE_COULDNT_RESOLVE_HOST:
        return FailureKind::Dns;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return FailureKind::Proxy;
    case CURLE_COULDNT_CONNECT:
        // An errno of 0 (none recorded) counts as refused, like ECONNREFUSED; any other errno
        // counts as the host being unreachable.
        return osErrno == 0 || osErrno == ECONNREFUSED ? FailureKind::Refused : FailureKind::Unreachable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return FailureKind::Reset;
    case CURLE_PARTIAL_FILE:
        return FailureKind::CutShort;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return FailureKind::Tls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FailureKind::Certificate;
    case CURLE_OUT_OF_MEMORY:
        // libcurl refuses a header line over 100 KiB as if memory had run out.
        return headersEnded ? FailureKind::Other : FailureKind::TooLarge;
    case CURLE_FILESIZE_EXCEEDED:
        return FailureKind::TooLarge;
    case CURLE_GOT_NOTHING:
        return FailureKind::EmptyReply;
    case CURLE_TOO_MANY_REDIRECTS:
        return FailureKind::Redirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return FailureKind::BadAddress;
    case CURLE_BAD_CONTENT_ENCODING:
        return FailureKind::BadContent;
    case CURLE_WEIRD_SERVER_REPLY:
        return FailureKind::BadReply;
    default:
        return FailureKind::Other;
    }
}

QString failureKindName(FailureKind kind)
{
    const KindText *text = textOf(kind);
    return text ? QString::fromUtf16(text->name) : QString();
}

QString failureKindCode(FailureKind kind)
{
    const KindText *text = textOf(kind);
    return text ? QString::fromUtf16(text->code) : QString();
}

FailureKind failureKindFromCode(QStringView code)
{
    // Empty means no failure; a code not in the table, such as one written by some other program,
    // falls back to Other rather than None, so it still counts as failed.
    if (code.isEmpty())
        return FailureKind::None;
    for (const KindText &text : KindTexts) {
        if (code == QStringView(text.code))
            return text.kind;
    }
    return FailureKind::Other;
}

QString invalidAddressMessage(const QUrl &url)
{
    QString reason;
    // A valid address is shown whole; an invalid one only through the text Qt's error message
    // quotes, with the words before that quote as the reason.
    const QString source = url.isValid() ? url.toString() : sourceOf(url.errorString(), &reason);
    QString message = u"invalid address \"%1\""_s.arg(visible(source));
    if (!reason.isEmpty())
        message += u": "_s + reason;
    else if (url.isValid() && url.host().isEmpty())
        message += u": no host"_s;
    return message;
}

QString addressTooLongMessage(qsizetype bytes)
{
    return u"address too long: %1 bytes, at most %2"_s.arg(bytes).arg(MaxAddressBytes);
}

QString transferFailureMessage(int curlCode, const char *curlText, bool headersEnded)
{
    const auto code = CURLcode(curlCode);
    // libcurl refuses a header line over 100 KiB as if memory had run out.
    if (code == CURLE_OUT_OF_MEMORY && !headersEnded)
        return u"the answer's header is too large (a line of more than 100 KiB)"_s;
    // libcurl's own detailed text is preferred when it is non-empty; otherwise the generic text
    // for the code is used.
    return curlText && curlText[0] ? QString::fromLocal8Bit(curlText) : QString::fromLatin1(curl_easy_strerror(code));
}

} // namespace mirelo
