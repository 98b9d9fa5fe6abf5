#include "fetcherrors.h"

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// Control characters (NULs of a list read in the wrong encoding) shown as
// escapes, so that the address can be seen as it is.
QString visible(QStringView text)
{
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
    const qsizetype marker = error.indexOf(Marker);
    if (marker < 0)
        return {};
    const qsizetype start = marker + Marker.size();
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

} // namespace

QString invalidAddressMessage(const QUrl &url)
{
    QString reason;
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
    return curlText && curlText[0] ? QString::fromLocal8Bit(curlText) : QString::fromLatin1(curl_easy_strerror(code));
}

} // namespace mirelo
