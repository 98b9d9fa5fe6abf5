/*
 * Carries out the text steps a batch applies to its list and captions: turning commas into line
 * breaks, dropping the entry whose turn came from the list's head, building the fetched address,
 * and formatting the time taken.
 */
#include "batchtext.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

QString commasToLineBreaks(QString list)
{
    // The scan spares both replacements, and their copies, when the list holds no comma.
    if (std::any_of(list.cbegin(), list.cend(), isComma)) {
        list.replace(u',', u"\r\n"_s);
        list.replace(u'\uFF0C', u"\r\n"_s);
    }
    return list;
}

QString withoutHeadEntry(const QString &list, const QString &entry)
{
    // The marker has no border (no proper prefix that is also a suffix), so
    // in a list without it the only place the pattern can match is the head.
    if (!list.contains(HeadMarker)) {
        // Fast path, same result as the general rule: entry "a.com" gives head 7, so
        // "a.com\r\nb.com" becomes "b.com"; when the head does not match, the marker stays in
        // front.
        const qsizetype head = entry.size() + 2;
        if (list.startsWith(entry) && QStringView(list).mid(entry.size()).startsWith(u"\r\n"))
            return list.sliced(head);
        return HeadMarker + list;
    }
    // A list that already holds the marker may match after its head too, and remove() deletes
    // every match.
    QString text = HeadMarker + list;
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
    // Rounding through float first gives the digits of a single-precision value rather than those
    // of the double.
    return QString::number(double(float(seconds)), 'g', 7);
}

QString prependSiteNames(const QStringList &names, const QString &oldText)
{
    QString list;
    for (const QString &name : names)
        list += name + u',';
    // A name that itself holds a comma is split here too, since every comma becomes CR LF.
    list.replace(u',', u"\r\n"_s);
    return list + oldText;
}

QString progressCaption(qsizetype total, qsizetype index, const QString &entry)
{
    return u"共"_s + QString::number(total) + u"个，正查第"_s + QString::number(index + 1) + u"个URL，URL："_s
        + entry + u"，请稍等……"_s;
}

QString finalCaption(qsizetype total, const QString &seconds)
{
    return u"共查询完"_s + QString::number(total) + u"个域名，耗时："_s + seconds + u"秒"_s;
}

} // namespace mirelo
