/*
 * Turns list text and batch timings into the strings the window shows, and uses an ICU windows-936
 * converter to tell whether text begins with a two-byte character.
 */
#include "batchtext.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace mirelo {

QString commasToLineBreaks(QString list)
{
    // Every comma becomes a CR LF line break, so "a,b" gives two lines.
    return list.replace(u',', u"\r\n"_s);
}

QString withoutHeadEntry(const QString &list, const QString &entry)
{
    QString text = HeadMarker + list;
    // With the marker put in front, the entry matches only right after the marker and with its CR
    // LF; remove drops every such match.
    return text.remove(HeadMarker + entry + u"\r\n"_s);
}

QString entryAddress(const QString &entry)
{
    QString address = entry.trimmed();
    if (!address.startsWith(u"http://"_s, Qt::CaseInsensitive)
        && !address.startsWith(u"https://"_s, Qt::CaseInsensitive))
        address.prepend(u"http://"_s);
    return address;
}

QString formatSeconds(double seconds)
{
    // The value is narrowed to float, then printed with 7 significant digits: 12.3456789 prints as
    // "12.34568".
    return QString::number(double(float(seconds)), 'g', 7);
}

QString progressCaption(qsizetype total, qsizetype index, const QString &entry)
{
    // index is zero-based, so index 0 of 5 reads as the first of 5.
    return u"共"_s + QString::number(total) + u"个，正查第"_s + QString::number(index + 1) + u"个URL，URL："_s
        + entry + u"，请稍等……"_s;
}

QString finalCaption(qsizetype total, const QString &seconds)
{
    return u"共查询完"_s + QString::number(total) + u"个域名，耗时："_s + seconds + u"秒"_s;
}

bool startsWithDoubleByteCharacter(const QString &text)
{
    if (text.isEmpty())
        return false;
    const qsizetype length = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-936", &status), &ucnv_close);
    if (U_FAILURE(status))
        return false;
    // A character outside the code page would become a one-byte '?'.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    char bytes[8];
    const int32_t count = ucnv_fromUChars(converter.get(), bytes, sizeof bytes,
                                          reinterpret_cast<const UChar *>(text.utf16()), int32_t(length), &status);
    // A character counts only when the code page maps it to exactly two bytes: ASCII gives one
    // byte, and an unmappable character fails through the stop callback.
    return U_SUCCESS(status) && count == 2;
}

} // namespace mirelo
